# Lays out the settings files of the install tree at install time, each only
# when it is missing: what the console and the servers changed is kept.
#  - settings/ holds the shipped settings files (console folder names
#    AppPath_ replaced by the console folder);
#  - the files the console generates from its ConfigModel templates are
#    generated the same way, with the values of the installed ClientConfig.db
#    and DBConfig.db, so a new tree holds them before the console first runs.
# Set by the install rule: QUILLON_SUITE_SOURCE (suite).
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(app "${root}/QuillonAppServer")
set(model "${QUILLON_SUITE_SOURCE}/tree/QuillonAppServer/ConfigModel")
# The console folder as the installed programs see it (without DESTDIR).
set(app_path "${CMAKE_INSTALL_PREFIX}/QuillonAppServer/")

# Writes a settings file; one that holds or will hold a database password
# (`pattern` matches its name or text) is the owner's only.
function(write_settings dest text pattern)
  get_filename_component(dir "${dest}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  message(STATUS "Installing settings: ${dest}")
  file(WRITE "${dest}" "${text}")
  if("${dest}\n${text}" MATCHES "${pattern}")
    file(CHMOD "${dest}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
endfunction()

# Shipped settings.
file(GLOB_RECURSE shipped RELATIVE "${QUILLON_SUITE_SOURCE}/settings" "${QUILLON_SUITE_SOURCE}/settings/*")
foreach(rel IN LISTS shipped)
  set(dest "${root}/${rel}")
  if(EXISTS "${dest}")
    continue()
  endif()
  file(READ "${QUILLON_SUITE_SOURCE}/settings/${rel}" text)
  string(REPLACE "AppPath_" "${app_path}" text "${text}")
  write_settings("${dest}" "${text}" "DBConfig\\.db\n|mysql password")
endforeach()

# The statements that measure the databases for a backup: a DBConfig.db of an
# earlier tree measured orb5 and quillondb alone; it takes the shipped ones,
# which count every database of the suite (nothing else in the file changes).
set(dbconfig "${app}/DBConfig.db")
file(STRINGS "${dbconfig}" measured REGEX "^SqlStr[34]=.*table_schema = '(orb5|quillondb)'")
if(measured)
  file(STRINGS "${QUILLON_SUITE_SOURCE}/settings/QuillonAppServer/DBConfig.db" shipped_lines REGEX "^SqlStr[34]=")
  set(edits)
  foreach(line IN LISTS shipped_lines)
    string(SUBSTRING "${line}" 0 8 key)
    list(APPEND edits -e "s/^${key}.*table_schema = '[a-z0-9]*'/${line}/")
  endforeach()
  message(STATUS "Updating the measuring statements: ${dbconfig}")
  # sed keeps the file's line ends, mode and owner.
  execute_process(COMMAND sed -i ${edits} "${dbconfig}" COMMAND_ERROR_IS_FATAL ANY)
endif()

# key=value lines of an INI file (section names ignored) as <prefix><lower key>.
function(read_ini file prefix)
  file(STRINGS "${file}" lines REGEX "^[A-Za-z0-9_]+=[^;]*$")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${line}")
    string(TOLOWER "${CMAKE_MATCH_1}" key)
    string(STRIP "${CMAKE_MATCH_2}" value)
    set(${prefix}${key} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()
read_ini("${app}/ClientConfig.db" cc_)
read_ini("${app}/DBConfig.db" db_)

# The value of each placeholder word, as the console fills it.
foreach(key jabber_ip jabber_port1 jabber_port2 p2p_ip p2p_port transfer_ip transfer_port apache22_ip
    apache22_port0 apache22_port1 apache22_port2 offline_ip offline_port fileark_ip fileark_port wlan_ip)
  set(value_${key} "${cc_${key}}")
endforeach()
set(value_p2p_wlanip "${cc_wlan_ip}")
set(value_transfer_wlanip "${cc_wlan_ip}")
set(value_mysql_ip "${db_ip}")
set(value_mysql_port "${db_port}")
if(value_mysql_port STREQUAL "")
  set(value_mysql_port 3310)
endif()
set(value_mysql_user "${db_dbusername}")
set(value_mysql_psw "${db_dbpsw}")
set(value_ldap_key false)
set(value_md5enable false)
set(value_oemtel "")
set(value_oemurl "")
set(value_apppath_ "${app_path}")

# generate(TEMPLATE DESTINATION WORD...): the template with each placeholder
# word replaced in the given order, written when the destination is missing.
function(generate template dest)
  set(dest "${app}/${dest}")
  if(EXISTS "${dest}")
    return()
  endif()
  file(READ "${model}/${template}" text)
  foreach(word IN LISTS ARGN)
    string(TOLOWER "${word}" key)
    string(REPLACE "${word}" "${value_${key}}" text "${text}")
  endforeach()
  write_settings("${dest}" "${text}" "password|Pwd|db_pass")
endfunction()

set(web apache22_ip apache22_port0 apache22_port1 apache22_port2 AppPath_)
set(database mysql_ip mysql_port mysql_user mysql_psw)
generate(apache_conf/httpd.conf xampp/apache/conf/httpd.conf ${web})
generate(apache_conf/httpd-vhosts.conf xampp/apache/conf/extra/httpd-vhosts.conf ${web})
generate(php/php.ini xampp/php/php.ini AppPath_)
generate(mysql/my.ini xampp/mysql/my.ini AppPath_)
generate(mysql/my.ini xampp/mysql/bin/my.ini AppPath_)
generate(config.php xampp/htdocs/xms/app/config/config.php ${database})
generate(App.ini SMSSend/App.ini ${database})
generate(htdocs_uc_app_config/database.php xampp/htdocs/uc/app/config/database.php ${database})
generate(htdocs_notice_app_config/database.php xampp/htdocs/notice/app/config/database.php ${database})
generate(htdocs_uc_app_config/config.php xampp/htdocs/uc/app/config/config.php
  apache22_ip apache22_port0 apache22_port1 apache22_port2 wlan_ip jabber_ip jabber_port1 jabber_port2
  ldap_key oemtel oemurl MD5Enable)
generate(htdocs_uc_app_config/faces.wsdl xampp/htdocs/uc/www/soap/faces.wsdl apache22_ip)
foreach(pair soap:Interface/www/soap soap_op:Interface/www/op soap_ws:Interface/www/ws soap_diary:diary/soap
    soap_new:Interface/www/soap_new)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 folder)
  generate(htdocs_uc_www_Interface_www_soap/${name}.wsdl xampp/htdocs/uc/www/${folder}/soap.wsdl
    apache22_ip apache22_port2)
endforeach()
set(server_list jabber_ip jabber_port1 jabber_port2 p2p_ip p2p_WLanip p2p_port transfer_ip transfer_WLanip
  transfer_port apache22_ip apache22_port0 apache22_port1 apache22_port2 Offline_ip Offline_port FileArk_ip
  FileArk_port)
generate(DIDazuraCfg.inf DIDazuraCfg.inf ${server_list})
generate(DIDazuraCfg.inf xampp/htdocs/uc/www/update/DIDazuraCfg.inf ${server_list})

# The IM server's settings: the suite's MariaDB at the port of my.ini; the
# account quillon gets its password when mysql_installservice.sh makes it.
file(STRINGS "${app}/xampp/mysql/bin/my.ini" port_line REGEX "^port=")
string(REGEX REPLACE "^port=" "" db_port "${port_line}")
foreach(name config.xml tarnwick.xml)
  set(dest "${root}/QuillonDIDazura/${name}")
  if(EXISTS "${root}/QuillonDIDazura/${name}.in" AND NOT EXISTS "${dest}")
    file(READ "${root}/QuillonDIDazura/${name}.in" text)
    string(REPLACE "@QUILLON_DB_PORT@" "${db_port}" text "${text}")
    string(REPLACE "@QUILLON_DB_PASSWORD@" "" text "${text}")
    write_settings("${dest}" "${text}" ".")
  endif()
endforeach()

# Folders the console and the servers expect to exist.
foreach(dir Log xampp/tmp xampp/apache/logs xampp/htdocs/xms/www/conf xampp/htdocs/xms/www/update
    xampp/htdocs/uc/www/Interface/app/tmp/soap netfilesServer/Errorlog offlineServer/Errorlog
    p2p_trans/DIDazuraLog p2p_trans/ServerLog)
  file(MAKE_DIRECTORY "${app}/${dir}")
endforeach()

# The push-message program whose presence makes the push service part of the suite.
if(NOT EXISTS "${app}/PushMsgService/pushmsgservice" AND NOT IS_SYMLINK "${app}/PushMsgService/pushmsgservice")
  file(MAKE_DIRECTORY "${app}/PushMsgService")
  file(CREATE_LINK ../../bin/quillon-standin "${app}/PushMsgService/pushmsgservice" SYMBOLIC)
endif()
