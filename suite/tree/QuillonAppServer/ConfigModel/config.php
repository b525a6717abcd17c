<?php
// Settings of the notice and assistant pages (xms): their database.
$config['db_host'] = 'mysql_ip';
$config['db_port'] = 'mysql_port';
$config['db_user'] = 'mysql_user';
$config['db_pass'] = 'mysql_psw';
$config['db_name'] = 'orb5';
