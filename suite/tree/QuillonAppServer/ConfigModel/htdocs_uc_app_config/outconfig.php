<?php
// Video-meeting server of the web application, written by the administration console.
$outconfig['soap'] = 'http://meeting_soap/soap';
$outconfig['server'] = 'meeting_server';
$outconfig['host'] = 'meeting_host';
$outconfig['port'] = 'meeting_port';
$outconfig['user'] = 'meeting_user';
$outconfig['password'] = 'meeting_pwd';
$outconfig['api'] = 'http://meeting_apisoap/api';
