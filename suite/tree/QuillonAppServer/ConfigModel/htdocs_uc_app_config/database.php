<?php
// Database of the organisation web application.
$db['default']['hostname'] = 'mysql_ip';
$db['default']['port'] = 'mysql_port';
$db['default']['username'] = 'mysql_user';
$db['default']['password'] = 'mysql_psw';
$db['default']['database'] = 'orb5';
$db['default']['char_set'] = 'utf8mb4';
