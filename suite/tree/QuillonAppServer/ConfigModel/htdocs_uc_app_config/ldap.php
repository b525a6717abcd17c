<?php
// Directory login of the web application, written by the administration console.
$ldap['host'] = 'ldap_host';
$ldap['port'] = 'ldap_port';
$ldap['binddn'] = 'ldap_user';
$ldap['bindpw'] = 'ldap_pwd';
$ldap['base'] = 'ldap_basedn';
$ldap['search'] = 'ldap_filter';
$ldap['tls'] = ldap_ssl;
// Directory attribute of each user field.
$ldap['map'] = array(
    'userid' => 'userid_col',
    'loginname' => 'loginname_col',
    'password' => 'password_col',
    'username' => 'username_col',
    'departmentid' => 'departmentid_col',
    'departmentname' => 'departmentname_col',
    'title' => 'title_col',
    'phone' => 'phone_col',
    'mobile' => 'mobile_col',
    'email' => 'email_col',
    'sex' => 'sex_col',
);
