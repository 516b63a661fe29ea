import { Controller, Get, Module } from '@nestjs/common';
import { NestFactory } from '@nestjs/core';

@Controller()
class HelloController {
  // What velk handed the server, so a caller sees it was started for a local run.
  @Get()
  hello(): string {
    return `Demo Backend NODE_ENV=${process.env.NODE_ENV} PORT=${process.env.PORT}`;
  }
}

@Module({ controllers: [HelloController] })
class AppModule {}

const app = await NestFactory.create(AppModule);
await app.listen(process.env.PORT ?? 3000);
