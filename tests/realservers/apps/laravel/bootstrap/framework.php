<?php

// Debian's php-laravel-framework lives on PHP's include_path rather than in
// vendor/, so the autoloader that composer generates pulls it in from here.
require_once 'Illuminate/autoload.php';
