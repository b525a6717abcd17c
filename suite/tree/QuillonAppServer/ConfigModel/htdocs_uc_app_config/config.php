<?php
// Addresses of the servers the organisation web application names to
// clients, and its switches.  Written in UTF-8.
$config['web_host'] = 'apache22_ip';
$config['web_ports'] = array('apache22_port0', 'apache22_port1', 'apache22_port2');
$config['wan_host'] = 'wlan_ip';
$config['im_host'] = 'jabber_ip';
$config['im_ports'] = array('jabber_port1', 'jabber_port2');
$config['ldap_login'] = ldap_key;
$config['service_tel'] = 'oemtel';
$config['service_url'] = 'oemurl';
$config['md5_passwords'] = MD5Enable;
