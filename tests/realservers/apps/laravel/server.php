<?php

// `php artisan serve` hands every request to this router script: files that
// exist under public/ are served as they are, the rest goes to the app.
$uri = urldecode(parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH) ?? '');

if ($uri !== '/' && file_exists(__DIR__.'/public'.$uri)) {
    return false;
}

require_once __DIR__.'/public/index.php';
