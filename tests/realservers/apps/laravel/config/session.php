<?php

return [
    'driver' => 'array',
    'lifetime' => 120,
    'cookie' => 'demo_session',
    'path' => '/',
    'domain' => null,
];
