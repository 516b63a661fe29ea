<?php

use Illuminate\Support\Facades\Route;

Route::get('/', function () {
    return '<h1>Demo Laravel</h1>';
});
