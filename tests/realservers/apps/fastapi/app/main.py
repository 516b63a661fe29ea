from fastapi import FastAPI
from fastapi.responses import HTMLResponse

app = FastAPI(title="Demo API")


@app.get("/", response_class=HTMLResponse)
def home() -> str:
    return "<h1>Demo API</h1>"
