#pragma once
// Texts that hold secrets in the layouts they come in (settings, environments, command lines,
// configuration files, headers, keys), each with what must be left of it. The masking rule's own
// test and the tests of every writer (trace log, problem report) go through the same rows. Every
// secret in them holds "S3CRET" (one of letters alone, "SECRET"), so a writer's whole output can
// be searched for a leak too.

#include <ostream>

struct SecretLayout {
    const char* name;
    const char* text;
    const char* masked;
};

inline void PrintTo(const SecretLayout& row, std::ostream* os)
{
    *os << row.name;
}

inline const SecretLayout kSecretLayouts[] = {
    // Names that hold a secret, in the forms of environments, settings and configuration files.
    {"environment", "ZLV_API_TOKEN=S3CRET1\nHOME=/root", "ZLV_API_TOKEN=***\nHOME=/root"},
    {"settings", "Proxy/Password -- S3CRET\nProxy/Host -- px", "Proxy/Password -- ***\nProxy/Host -- px"},
    {"yaml", "db:\n  password: S3CRET\n  host: h\nCLIENT_CREDENTIALS: S3CRET",
     "db:\n  password: ***\n  host: h\nCLIENT_CREDENTIALS: ***"},
    {"yaml_list", "users:\n  - password: S3CRET\n  - name: bob", "users:\n  - password: ***\n  - name: bob"},
    {"ini_with_spaces", "[proxy]\npassword = S3CRET word\nport = 3128", "[proxy]\npassword = ***\nport = 3128"},
    {"names_within_words",
     "APIKEY=S3CRETa\nDBPASSWORD=S3CRETb\nPGPASS=S3CRETc\nSESSION_COOKIE=S3CRETd\nGITHUB_PAT=S3CRETe\napiKeys=S3CRETf\n"
     "db_passwd=S3CRETg\nMY_PRIVATE_PEM=S3CRETh\nAWS_SECRET_ACCESS_KEY=S3CRETi",
     "APIKEY=***\nDBPASSWORD=***\nPGPASS=***\nSESSION_COOKIE=***\nGITHUB_PAT=***\napiKeys=***\n"
     "db_passwd=***\nMY_PRIVATE_PEM=***\nAWS_SECRET_ACCESS_KEY=***"},
    {"inline", "//srv/share /mnt cifs rw,password=S3CRET,uid=0 0 0 and ?token=S3CRET&page=2",
     "//srv/share /mnt cifs rw,password=***,uid=0 0 0 and ?token=***&page=2"},
    {"connection_string", "Server=db;User Id=sa;Password=S3CRET;Database=x",
     "Server=db;User Id=sa;Password=***;Database=x"},
    {"quoted_assignment", "export PGPASSWORD='S3CRET with blanks'; AUTH_HEADER=\"Bearer S3CRET.x-y\"",
     "export PGPASSWORD='***'; AUTH_HEADER=\"***\""},
    {"json", R"({"user": "bob", "password": "S3CRET", "retries": 3})",
     R"({"user": "bob", "password": "***", "retries": 3})"},
    {"json_escaped_quote", R"({"token":"S3\"CRET"})", R"({"token":"***"})"},
    {"docker_config", R"({"auths": {"registry.example": {"auth": "Ym9iOlS3CRETVA=="}}})",
     R"({"auths": {"registry.example": {"auth": "***"}}})"},
    // Command lines as the process listing shows them.
    {"options", "root 42 /usr/bin/tool --password=S3CRET --user bob --token S3CRET -v",
     "root 42 /usr/bin/tool --password=*** --user bob --token *** -v"},
    {"mysql", "mysql -u root -p S3CRET db", "mysql -u root -p *** db"},
    {"mysql_glued", "/usr/bin/mysqldump -uroot -pS3CRET db", "/usr/bin/mysqldump -uroot -p*** db"},
    {"sshpass", "sshpass -p S3CRET ssh bob@host", "sshpass -p *** ssh bob@host"},
    {"sudo_from_standard_input", "echo S3CRET | sudo -S apt-get install -y x; echo 'S3CRET x' | /usr/bin/sudo -k -S true",
     "echo *** | sudo -S apt-get install -y x; echo '***' | /usr/bin/sudo -k -S true"},
    {"net_use", R"(net use z: \\srv\share S3CRET /user:bob & NET USE \\srv\ipc$ "S3CRET x" /persistent:no)",
     R"(net use z: \\srv\share *** /user:bob & NET USE \\srv\ipc$ "***" /persistent:no)"},
    // SQL.
    {"sql_identified_by", "CREATE USER 'bob'@'%' IDENTIFIED BY 'S3CRET''s';\nalter user bob identified with "
                          "mysql_native_password by \"S3CRET\"",
     "CREATE USER 'bob'@'%' IDENTIFIED BY '***';\nalter user bob identified with mysql_native_password by \"***\""},
    {"sql_with_password", "CREATE ROLE bob WITH LOGIN PASSWORD 'S3CRET'; ALTER ROLE bob ENCRYPTED PASSWORD 'S3CRET'",
     "CREATE ROLE bob WITH LOGIN PASSWORD '***'; ALTER ROLE bob ENCRYPTED PASSWORD '***'"},
    {"sql_set_password", "set password for bob = 'S3CRET'; SET PASSWORD FOR 'bob'@'%' = PASSWORD('S3CRET')",
     "set password for bob = '***'; SET PASSWORD FOR 'bob'@'%' = PASSWORD('***')"},
    // Prompts answered in a terminal log.
    {"git_prompt", "Password for 'https://bob@git.example': S3CRET", "Password for 'https://bob@git.example': ***"},
    {"curl_user", "curl -s -u bob:S3CRET https://example.com/x", "curl -s -u bob:*** https://example.com/x"},
    {"curl_header", "curl -H 'X-Api-Key: S3CRET' -H 'Accept: text/plain' https://h/",
     "curl -H 'X-Api-Key: ***' -H 'Accept: text/plain' https://h/"},
    // URLs.
    {"url_password", "fetch https://alice:S3CRET@example.com/r.git", "fetch https://alice:***@example.com/r.git"},
    {"url_password_with_slash", "https_proxy=http://alice:pa/S3CRET@proxy:3128/",
     "https_proxy=http://alice:***@proxy:3128/"},
    {"url_token_alone", "clone https://ghp_S3CRET@github.com/x", "clone https://***@github.com/x"},
    // HTTP credentials.
    {"authorization_digest", R"(Authorization: Digest username="bob", realm="r", response="S3CRET")",
     "Authorization: Digest ***"},
    {"authorization_token", "Authorization: token S3CRET", "Authorization: token ***"},
    {"authorization_negotiate", "Proxy-Authorization: Negotiate YIIS3CRETBQUCoIIGejCCBnag",
     "Proxy-Authorization: Negotiate ***"},
    {"authorization_quoted", "curl -H 'Authorization: Bearer S3CRET.x-y' -H 'X: Basic dXNlcjpS3CRET'",
     "curl -H 'Authorization: Bearer ***' -H 'X: Basic ***'"},
    {"setting_that_holds_a_header", "SECRET_TOKEN=S3CRET S3CRET Authorization: Bearer S3CRET",
     "SECRET_TOKEN=***Authorization: Bearer ***"},
    // .netrc.
    {"netrc", "machine example.com login alice password S3CRET\nmachine b\n  login bob\n  password S3CRET",
     "machine example.com login alice password ***\nmachine b\n  login bob\n  password ***"},
    // XML.
    {"xml_element", "<Prefs><UploadKeyPassPhrase>S3CRET</UploadKeyPassPhrase><Name>n</Name></Prefs>",
     "<Prefs><UploadKeyPassPhrase>***</UploadKeyPassPhrase><Name>n</Name></Prefs>"},
    {"xml_url", "<UpdateUrl>https://bob:S3CRET@updates.example/list</UpdateUrl>",
     "<UpdateUrl>https://bob:***@updates.example/list</UpdateUrl>"},
    {"xml_cdata", "<Password><![CDATA[S3CRET]]></Password>", "<Password>***</Password>"},
    {"xml_attribute", R"(<Proxy user="u" password="S3CRET"/>)", R"(<Proxy user="u" password="***"/>)"},
    {"xml_named_param", R"(<Param name="password">S3CRET</Param>)", R"(<Param name="password">***</Param>)"},
    {"xml_keyed_entry", R"(<entry key="ProxyPassword">S3CRET</entry><entry key="ProxyHost">h</entry>)",
     R"(<entry key="ProxyPassword">***</entry><entry key="ProxyHost">h</entry>)"},
    {"xml_keyed_value", R"(<add key="ApiKey" value="S3CRET"/>)", R"(<add key="ApiKey" value="***"/>)"},
    {"xml_named_element_value", R"(<Password value="S3CRET"/><Host value="h"/>)", R"(<Password value="***"/><Host value="h"/>)"},
    // Credentials of tools and their configuration files, as a log line or a file's line shows them.
    {"kubeconfig",
     "users:\n- name: admin\n  user:\n    client-certificate-data: LS0tLS1CRUdJTg==\n    client-key-data: LS0tS3CRET==\n"
     "    token: S3CRET.kube",
     "users:\n- name: admin\n  user:\n    client-certificate-data: LS0tLS1CRUdJTg==\n    client-key-data: ***\n"
     "    token: ***"},
    {"kubeconfig_in_a_sentence", "read kubeconfig user admin: client-key-data: LS0tS3CRET== token: S3CRET.kube",
     "read kubeconfig user admin: client-key-data: *** token: ***"},
    {"netrc_default", "default login anonymous password S3CRET\n  default password S3CRET",
     "default login anonymous password ***\n  default password ***"},
    {"docker_login", "docker login -u bob -p S3CRET registry.example; podman login --username bob -pS3CRET r",
     "docker login -u bob -p *** registry.example; podman login --username bob -p*** r"},
    {"auth_token_header", "request to https://api.example/v1 with X-Auth-Token: S3CRET.x and Accept: text/plain",
     "request to https://api.example/v1 with X-Auth-Token: *** and Accept: text/plain"},
    {"aws_credentials", "[default]\naws_access_key_id = AKIAEXAMPLE\naws_secret_access_key = S3CRET/x+y\nregion = eu",
     "[default]\naws_access_key_id = ***\naws_secret_access_key = ***\nregion = eu"},
    {"aws_in_a_sentence", "credentials file: aws_secret_access_key = S3CRET/x+y region = eu",
     "credentials file: aws_secret_access_key = *** region = eu"},
    {"smbclient", "smbclient //srv/share -U bob%S3CRET -c ls; smbclient -U 'DOM\\bob%S3CRET x' //srv/My%20Share",
     "smbclient //srv/share -U bob%*** -c ls; smbclient -U 'DOM\\bob%***' //srv/My%20Share"},
    {"ldap_tools", "ldapsearch -x -H ldap://dc -D cn=admin,dc=x -w S3CRET -b dc=x; ldapmodify -D cn=a -wS3CRET -f f",
     "ldapsearch -x -H ldap://dc -D cn=admin,dc=x -w *** -b dc=x; ldapmodify -D cn=a -w*** -f f"},
    {"redis_cli", "redis-cli -h cache -a S3CRET ping; /usr/bin/redis-cli -a 'S3CRET x' info",
     "redis-cli -h cache -a *** ping; /usr/bin/redis-cli -a '***' info"},
    {"url_encoded_name", "POST /login user=bob&pass%77ord=S3CRET&%70assword=S3CRET&next=%2F",
     "POST /login user=bob&pass%77ord=***&%70assword=***&next=%2F"},
    // Values that hold a layout of their own under a name that holds none (an environment).
    {"nested_assignments",
     "JAVA_TOOL_OPTIONS=-Xmx1g -Djavax.net.ssl.keyStorePassword=S3CRET -Dfile.encoding=UTF-8\nPGOPTS=PGPASSWORD=S3CRET\n"
     "DOCKER_LOGIN_CMD=docker login -p S3CRET reg\nCURL_ARGS=--user bob:S3CRET\nSMB_CREDS=bob%S3CRET",
     "JAVA_TOOL_OPTIONS=-Xmx1g -Djavax.net.ssl.keyStorePassword=*** -Dfile.encoding=UTF-8\nPGOPTS=PGPASSWORD=***\n"
     "DOCKER_LOGIN_CMD=docker login -p *** reg\nCURL_ARGS=--user bob:***\nSMB_CREDS=bob%***"},
    // Tokens that say what they are, wherever they stand, and the layouts "token" comes in.
    {"jwt", "login ok for bob, session eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJib2IifQ.S3CRET_sig-nature0 expires 3600",
     "login ok for bob, session *** expires 3600"},
    {"forge_tokens",
     "push with ghp_S3CRETabcdefghijklmnopqrstuvwxyz0123 and github_pat_11AAS3CRET0abcdefghij_klmnop, "
     "clone with glpat-S3CRETabcdef-ghijklmn",
     "push with *** and ***, clone with ***"},
    {"slack_token", "notify via xoxb-1234567890-S3CRETabcdefg failed", "notify via *** failed"},
    {"aws_key_pair",
     "keys AKIAS3CRETEXAMPLE123 wJalrXUtnFEMI/K7MDENG/bPxRfiCYS3CRETKEY0 in use\n"
     "bob,AKIAS3CRETEXAMPLE123,wJalrXUtnFEMI/K7MDENG/bPxRfiCYS3CRETKEY0\n"
     "\"wJalrXUtnFEMI/K7MDENG/bPxRfiCYS3CRETKEY0\", \"AKIAS3CRETEXAMPLE123\"",
     "keys *** *** in use\nbob,***,***\n\"***\", \"***\""},
    {"token_quoted_or_bracketed", "read token: 'S3CRET' and token: \"S3CRET x\", sent token: <S3CRET> to h",
     "read token: '***' and token: \"***\", sent token: <***> to h"},
    {"token_without_colon_and_blank",
     "auth token:ghp_S3CRETabcdefghijklmnopqrstuvwxyz0123 ok; with token ghp_S3CRETabcdefghijklmnopqrstuvwxyz0123 ok; "
     "the token is AKIAS3CRETEXAMPLE123 now",
     "auth token:*** ok; with token *** ok; the token is *** now"},
    // A value of letters alone can hold no "S3CRET": this one holds "SECRET".
    {"token_of_letters", "using token: SECRETlettersOnlyValue for h", "using token: *** for h"},
    {"full_width_colon", "password\xEF\xBC\x9AS3CRET\nlogin token\xEF\xBC\x9AS3CRET4abcd ok",
     "password\xEF\xBC\x9A***\nlogin token\xEF\xBC\x9A*** ok"},
    {"password_in_a_sentence", "Created user bob, the password: S3CRET\nSet the password: S3CRETs for bob",
     "Created user bob, the password: ***\nSet the password: *** for bob"},
    {"password_column", "USER\tbob\nPASSWORD\tS3CRET x\nHOST\th", "USER\tbob\nPASSWORD\t***\nHOST\th"},
    {"netrc_within_a_line",
     "NETRC_LINE=default login anonymous password S3CRET\n/root/.netrc:machine h login bob password S3CRET",
     "NETRC_LINE=default login anonymous password ***\n/root/.netrc:machine h login bob password ***"},
    // Tools' passwords on their command lines.
    {"htpasswd", "htpasswd -b -C 12 /etc/nginx/.htpasswd bob S3CRET; htpasswd -nbB bob 'S3CRET x'",
     "htpasswd -b -C 12 /etc/nginx/.htpasswd bob ***; htpasswd -nbB bob '***'"},
    {"chpasswd", "echo 'bob:S3CRET' | sudo chpasswd; chpasswd <<< \"root:S3CRET x\"",
     "echo 'bob:***' | sudo chpasswd; chpasswd <<< \"root:***\""},
    {"passwd_stdin", "echo S3CRET | passwd --stdin bob; echo 'S3CRET x' | /usr/bin/passwd --stdin alice",
     "echo *** | passwd --stdin bob; echo '***' | /usr/bin/passwd --stdin alice"},
    {"az_login", "az login --service-principal -u http://app -p S3CRET --tenant t",
     "az login --service-principal -u http://app -p *** --tenant t"},
    {"net_user", "net user bob S3CRET /add & NET USER alice \"S3CRET x\" /domain",
     "net user bob *** /add & NET USER alice \"***\" /domain"},
    {"ssh_keygen", "ssh-keygen -t ed25519 -N S3CRET -f key; ssh-keygen -p -P 'S3CRET old' -N \"S3CRET\" -f key",
     "ssh-keygen -t ed25519 -N *** -f key; ssh-keygen -p -P '***' -N \"***\" -f key"},
    {"archivers", "7z a -pS3CRET -mhe=on b.7z dir; zip -P S3CRET b.zip f; unzip -P S3CRET b.zip",
     "7z a -p*** -mhe=on b.7z dir; zip -P *** b.zip f; unzip -P *** b.zip"},
    {"sqlcmd", "sqlcmd -S db -U sa -P S3CRET -Q \"select 1\"", "sqlcmd -S db -U sa -P *** -Q \"select 1\""},
    {"openssl_enc", "openssl enc -aes-256-cbc -salt -k S3CRET -in a -out b; openssl aes-128-cbc -kfile /etc/k -in a",
     "openssl enc -aes-256-cbc -salt -k *** -in a -out b; openssl aes-128-cbc -kfile /etc/k -in a"},
    {"mysqladmin", "mysqladmin -u root password 'S3CRET x'; mysqladmin -u root -pS3CRET password S3CRETnew",
     "mysqladmin -u root password '***'; mysqladmin -u root -p*** password ***"},
    {"ipmitool", "ipmitool -I lanplus -H bmc -U admin -P S3CRET chassis status",
     "ipmitool -I lanplus -H bmc -U admin -P *** chassis status"},
    {"snmp_v3", "snmpwalk -v3 -l authPriv -u bob -a SHA -A S3CRETauth -x AES -X S3CRETpriv host",
     "snmpwalk -v3 -l authPriv -u bob -a SHA -A *** -x AES -X *** host"},
    {"wpa_supplicant", "network={\n\tssid=\"home\"\n\tpsk=\"S3CRET x\"\n}\nadded network { ssid=\"b\" psk=\"S3CRET\" }",
     "network={\n\tssid=\"home\"\n\tpsk=***\n}\nadded network { ssid=\"b\" psk=\"***\" }"},
    {"sqlplus", "sqlplus -S scott/S3CRET@//db:1521/orcl @run.sql; SQLPLUS sys/\"S3CRET@x\"@db as sysdba",
     "sqlplus -S scott/***@//db:1521/orcl @run.sql; SQLPLUS sys/\"***\"@db as sysdba"},
    // Tokens of services, in the formats they give them out.
    {"google_api_key", "maps key AIzaS3CRETabcdefghijklmnopqrstuvwxyz012 in config", "maps key *** in config"},
    {"stripe_keys", "charge with sk_live_S3CRETabcdef0123456789 and rk_live_S3CRETabcdef0123456789",
     "charge with *** and ***"},
    {"sendgrid_key", "mail via SG.S3CRETabcdefghijklm.S3CRETnopqrstuvwxyz0123456789ABCDEFGHIJ ok", "mail via *** ok"},
    {"npm_token", "//registry.npmjs.org/:_authToken=npm_S3CRETabcdefghijklmnopqrstuvwxyz01\npublish with npm_S3CRETabcdefghijklmnopqrstuvwxyz01",
     "//registry.npmjs.org/:_authToken=***\npublish with ***"},
    {"huggingface_token", "hub login with hf_S3CRETabcdefghijklmnopqrstuvwxyzAB done", "hub login with *** done"},
    {"openai_key", "request failed for sk-proj-S3CRETabcdefghij0123456789KLMN: 401", "request failed for ***: 401"},
    {"slack_webhook", "POST https://hooks.slack.com/services/T0S3CRET/B0S3CRET/S3CRETabcdefghijklmnopqr failed",
     "POST https://hooks.slack.com/services/*** failed"},
    {"discord_webhook", "POST https://discord.com/api/webhooks/123456789012345678/S3CRETabcdefghijklmnopqrstuvwxyz-0 failed",
     "POST https://discord.com/api/webhooks/123456789012345678/*** failed"},
    {"telegram_bot_token", "GET https://api.telegram.org/bot123456789:AAS3CRETabcdefghijklmnopqrstuvwxyz012/sendMessage",
     "GET https://api.telegram.org/bot***/sendMessage"},
    {"azure_sas_signature", "GET https://acct.blob.core.windows.net/c/b.vhd?sv=2022-11-02&sp=r&sig=S3CRET%2Babc%3D&se=2030-01-01",
     "GET https://acct.blob.core.windows.net/c/b.vhd?sv=2022-11-02&sp=r&sig=***&se=2030-01-01"},
    // More tools' passwords on their command lines.
    {"xfreerdp", "xfreerdp /u:bob /p:S3CRET /v:host", "xfreerdp /u:bob /p:*** /v:host"},
    {"rdesktop", "rdesktop -u bob -p S3CRET host", "rdesktop -u bob -p *** host"},
    {"psexec", "psexec \\\\host -u bob -p S3CRET cmd", "psexec \\\\host -u bob -p *** cmd"},
    {"mosquitto", "mosquitto_pub -h broker -u bob -P S3CRET -t t -m hi", "mosquitto_pub -h broker -u bob -P *** -t t -m hi"},
    {"useradd_hash", "useradd -m -p '$6$S3CRET$abc' bob; usermod -p S3CRET alice", "useradd -m -p '***' bob; usermod -p *** alice"},
    {"docker_password_stdin", "echo S3CRET | docker login --password-stdin -u bob registry.example",
     "echo *** | docker login --password-stdin -u bob registry.example"},
    {"kinit", "echo S3CRET | kinit bob@EXAMPLE.COM", "echo *** | kinit bob@EXAMPLE.COM"},
    {"snmp_community", "snmpwalk -v2c -c S3CRET host", "snmpwalk -v2c -c *** host"},
    {"nmcli", "nmcli device wifi connect home password S3CRET; nmcli con modify home wifi-sec.psk S3CRET",
     "nmcli device wifi connect home password ***; nmcli con modify home wifi-sec.psk ***"},
    {"wpa_passphrase", "wpa_passphrase home S3CRET", "wpa_passphrase home ***"},
    {"rabbitmqctl", "rabbitmqctl add_user bob S3CRET", "rabbitmqctl add_user bob ***"},
    {"aws_configure", "aws configure set aws_secret_access_key S3CRET --profile p",
     "aws configure set aws_secret_access_key *** --profile p"},
    // More configuration lines.
    {"password_without_blank", "db password:S3CRET", "db password:***"},
    {"pgpass", "db.example:5432:app:bob:S3CRET", "db.example:5432:app:bob:***"},
    {"sasl_passwd", "[smtp.example.com]:587 bob@example.com:S3CRET", "[smtp.example.com]:587 bob@example.com:***"},
    {"chap_secrets", "bob * S3CRET *", "bob * *** *"},
    {"bindpw", "bindpw S3CRET", "bindpw ***"},
    {"requirepass", "requirepass S3CRET", "requirepass ***"},
    {"kickstart_rootpw", "rootpw --plaintext S3CRET", "rootpw --plaintext ***"},
    {"keyword_and_value", "masterauth S3CRET\nsmtp_password S3CRET\napi_key --base64 S3CRET",
     "masterauth ***\nsmtp_password ***\napi_key --base64 ***"},
    {"preseed_password", "d-i passwd/root-password password S3CRET", "d-i passwd/root-password password ***"},
    {"ipsec_psk", ": PSK \"S3CRET\"", ": PSK \"***\""},
    {"secret_columns", "SECRET\tS3CRETa\nTOKEN\tS3CRETb\nAPI_KEY\tS3CRETc", "SECRET\t***\nTOKEN\t***\nAPI_KEY\t***"},
    // A long random value after a word that names a secret, whatever stands between.
    {"random_value_after_a_secret_word", "api token -> S3CRETa1b2c3d4e5f6g7h8 (rotated)", "api token -> *** (rotated)"},
    // Keys.
    {"putty_private_key",
     "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: k\nPublic-Lines: 2\nAAAAC3NzaC1lZDI1NTE5AAAA\nIHub+Q==\n"
     "Private-Lines: 2\nAAAAIS3CRET+/x\nS3CRET==\nPrivate-MAC: 5f0e\nafter",
     "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: k\nPublic-Lines: 2\nAAAAC3NzaC1lZDI1NTE5AAAA\nIHub+Q==\n"
     "Private-Lines: ***\n***\n***\nPrivate-MAC: ***\nafter"},
    {"private_key",
     "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\nMIIEpAIBAAKCAQEAS3CRET+/x\nS3CRET==\n"
     "-----END RSA PRIVATE KEY-----\nafter",
     "-----BEGIN RSA PRIVATE KEY-----\n***\n\n***\n***\n-----END RSA PRIVATE KEY-----\nafter"},
    {"private_key_in_one_line", "key -----BEGIN PRIVATE KEY----- MIIS3CRET -----END PRIVATE KEY----- done",
     "key -----BEGIN PRIVATE KEY----- *** -----END PRIVATE KEY----- done"},
    // A proxy's address, with a scheme or without, as programs take it.
    {"proxy_addresses",
     "http_proxy=alice:S3CRET@proxy.corp:3128\nexport HTTPS_PROXY=\"bob:S3CRET@10.0.0.1:8080\"\n"
     "all_proxy=socks5h://carol:S3CRET@[2001:db8::1]:1080\ncurl --proxy dave%40corp:pa@S3CRET@proxy:3128 https://example.com/\n"
     "ftp_proxy=erin:S3CRET@[2001:db8::2]:21/",
     "http_proxy=alice:***@proxy.corp:3128\nexport HTTPS_PROXY=\"bob:***@10.0.0.1:8080\"\n"
     "all_proxy=socks5h://carol:***@[2001:db8::1]:1080\ncurl --proxy dave%40corp:***@proxy:3128 https://example.com/\n"
     "ftp_proxy=erin:***@[2001:db8::2]:21/"},
    // Tokens in the formats their services give out, wherever they stand.
    {"gitlab_tokens",
     "runner glrt-S3CRETabcdefghij_klmnop registered; job token glcbt-S3CRETabcdefghijklmnop\n"
     "curl -H \"X-Gitlab-Account: glsoat-S3CRETabcdefghijklmnop\" https://gitlab.example/api/v4/user",
     "runner *** registered; job token ***\ncurl -H \"X-Gitlab-Account: ***\" https://gitlab.example/api/v4/user"},
    {"braintree_token", "loaded access_token$production$S3CRETmerchant01$0123456789abcdef0123456789abcdef for payments",
     "loaded *** for payments"},
    {"telegram_token_alone",
     "starting bot 770551423:AAS3CRETabcdefghijklmnopqrstuvwxyz0 with polling; TeleBot(\"770551423:AAS3CRETabcdefghijklmnopqrstuvwxyz0\")",
     "starting bot *** with polling; TeleBot(\"***\")"},
    {"softlayer_api_url",
     "POST https://api.softlayer.com/soap/v3/S3CRET0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7/SoftLayer_Account",
     "POST https://api.softlayer.com/soap/v3/***/SoftLayer_Account"},
    // A quoted value after a secret's word and a few words more.
    {"secret_after_words", "SECRET used for signing is \"S3CRETq8Yb3mN5pQ7rS9tU1vW3xY5zA7bC9dE1f\"",
     "SECRET used for signing is \"***\""},
    // The password in other languages.
    {"password_in_other_languages",
     "contrase\xC3\xB1" "a: S3CRETa\ncontrasena=S3CRETb\nla contrase\xC3\xB1" "a: S3CRETc ok\nsenha=S3CRETd\nKennwort: S3CRETe",
     "contrase\xC3\xB1" "a: ***\ncontrasena=***\nla contrase\xC3\xB1" "a: *** ok\nsenha=***\nKennwort: ***"},
    // A quoted value bound to a secret's name by any operator, arrow or call, as code and its logs
    // write it; the mask on the value, not beside it.
    {"bound_by_comparison",
     "if password == \"S3CRETa\":\nif (user.password !== \"S3CRETb\") {\nif (\"S3CRETc\" == my_password)\n"
     "check: $this->password != 'S3CRETd' or token === `x`",
     "if password == \"***\":\nif (user.password !== \"***\") {\nif (\"***\" == my_password)\n"
     "check: $this->password != '***' or token === `x`"},
    {"bound_by_call", "password.assign(\"S3CRETa\");\nconn.setPassword(\"S3CRETb\");\npassword_field.send_keys('S3CRETc')",
     "password.assign(\"***\");\nconn.setPassword(\"***\");\npassword_field.send_keys('***')"},
    {"bound_by_arrow", "'password' => 'S3CRETa',\nsecret => \"S3CRETb\",\n:api_token -> \"S3CRETc\"",
     "'password' => '***',\nsecret => \"***\",\n:api_token -> \"***\""},
    {"bound_in_declarations",
     "char db_password[] \"S3CRETa\";\npassword[0] = \"S3CRETb\"\npassword := \"S3CRETc\"\nNSString *password = @\"S3CRETd\";\n"
     "val password: String = \"S3CRETe\"\nDB_PASSWORD ?= S3CRETf",
     "char db_password[] \"***\";\npassword[0] = ***\npassword := ***\nNSString *password = @\"***\";\n"
     "val password: String = \"***\"\nDB_PASSWORD ?= ***"},
};

// Texts that hold nothing to mask and must come out as they went in, also where they look close.
inline const char* const kNoSecretLayouts[] = {
    "KeyboardLayout=us\nPATH=/usr/bin\nAUTHOR=me",
    "libexpat1:amd64\t\t\tinstall\nlibgdbm-compat4:amd64\t\tinstall\nbase-passwd\t\t\t\t\tinstall\npasswd\t\t\t\t\t\tinstall\nxauth\t\t\t\t\t\tinstall\nkeepassxc\t\t\t\tinstall",
    "Basic disk sda migrated\nBasic Information",
    "password incorrect for user bob",
    "ssh bob@host; mail to bob@example.com",
    "cp -p a b && ps -u bob",
    "curl -u bob https://example.com/",
    "http://user:@host/",
    R"({"password": null, "auths": {}})",
    "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----",
    "Error: zero passed as image size!",
    "net use z: \\\\srv\\share * /user:bob /persistent:no",
    "echo done | sudo tee /tmp/x; pseudo -S",
    "the password 'policy' check; password for bob changed",
    "The proxy px asks for a user name and password: none is cached for it",
    "the default login password is kept; token is ready; token: plain",
    "net user bob /delete & net user bob * /add",
    "sqlplus / as sysdba; sqlplus bob@db",
    "htpasswd -c /etc/h bob; ssh-keygen -N '' -f key; 7z x -p b.7z; openssl aes-128-cbc -kfile /etc/k",
    "AKIA alone, eyJ alone, ghp_short",
    "Last password change\t\t\t\t\t: Dec 17, 2026\nPassword expires\t\t\t\t\t: never",
    "sha1 da39a3ee5e6b4b0d3255bfef95601890afd80709, AKIA alone; tokens: 3 issued",
    "snmpwalk -v2c -c public h; 7z x a.7z -o/tmp/out; zip -r b.zip dir; openssl x509 -noout -in c",
    // What names a secret's size, place or kind is no secret, nor is a user name in a URL.
    "openssl genrsa: key_size=2048 KEY_TYPE=rsa",
    "git clone ssh://git@host/repo.git",
    "rsync --password-file=/etc/rsync.secret bob@host::backup /srv",
    "unit options [LoadCredential=tls.key:/etc/ssl/private/tls.key]",
    "SSH_AUTH_SOCK=/run/user/0/ssh-agent.sock",
    "Accepted publickey for bob from 192.0.2.7 port 22 ssh2: ED25519 SHA256:AbCdEfGh0123456789abcdefGHIJ",
    // System logs as a report collects them: a mail address is no proxy, a key's id or its file
    // no key, a program's name before a colon no setting, the working folder no password.
    "Dec 18 06:12:01 mx postfix/smtp[811]: 4F2A1: to=<alice@example.com>, relay=mx.example.com[192.0.2.25]:25, status=sent",
    "Dec 18 06:12:01 mx postfix/qmgr[790]: 4F2A1: from=<bob@example.org>, size=2211, nrcpt=1 (queue active)",
    "Dec 18 06:12:02 mx postfix/smtpd[812]: warning: unknown[203.0.113.9]: SASL LOGIN authentication failed: UGFzc3dvcmQ6",
    "Dec 18 06:12:04 mx dovecot: imap-login: Login: user=<carol@example.com>, method=PLAIN, rip=192.0.2.7, session=<Hn7W1yEqXuTAqAAB>",
    "gpg: key 648ACFD622F3D138: public key \"Debian Archive Automatic Signing Key (12/bookworm) <ftpmaster@debian.org>\" imported",
    "gpg: using RSA key 5C0EA2D4F1E2C7B9A3E8D0F4C6B1A2E3D4F5A6B7\ngpg: Good signature from \"Alice Example <alice@example.com>\"",
    "Primary key fingerprint: 5C0E A2D4 F1E2 C7B9 A3E8  D0F4 C6B1 A2E3 D4F5 A6B7",
    "oauth: token_type=bearer expires_in=3600 scope=read",
    "auth: pam_unix(login:auth): authentication failure; logname=LOGIN uid=0 euid=0 tty=tty1 ruser= rhost=",
    "Host key: /etc/ssh/ssh_host_ed25519_key SHA256:8f3pVqJx2Kq1n0yTtN3bYk7sWzLmQ4rE9cUaHdGfIoA",
    "Dec 18 06:13:02 host sshd[903]: pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh rhost=203.0.113.9",
    "Dec 18 06:13:03 host sshd[904]: pam_unix(sshd:session): session opened for user bob(uid=1000) by (uid=0)",
    "Dec 18 06:14:03 host sudo[1300]:      bob : TTY=pts/0 ; PWD=/home/bob ; USER=root ; COMMAND=/usr/bin/apt-get update",
    "Dec 18 06:14:13 host mysqld[2200]: [Note] Access denied for user 'bob'@'localhost' (using password: YES)",
    "Dec 18 06:14:06 host certbot[1500]: Saving debug log; Account key: /etc/letsencrypt/accounts/acme-v02/private_key.json",
    "Dec 18 06:14:00 host kernel: Loaded X.509 cert 'Debian Secure Boot CA: 6ccece7e4c6c0d1f6149f3dd27dfcc5cbb419ea1'",
    "Dec 18 06:14:00 host kernel: audit: type=1400 apparmor=\"STATUS\" operation=\"profile_load\" name=\"/usr/bin/man\" pid=512",
    "Dec 18 06:14:01 host systemd[1]: Started gpg-agent.socket - GnuPG cryptographic agent and passphrase cache.",
    "Dec 18 06:14:01 host systemd-cryptsetup[433]: Set cipher aes, mode xts-plain64, key size 512 bits for device /dev/sda2.",
    "Dec 18 06:14:04 host dbus-daemon[500]: [system] Activating via systemd: service name='org.freedesktop.secrets' unit='gnome-keyring.service'",
    "Dec 18 06:14:05 host polkitd[700]: Registered Authentication Agent for unix-session:3 (system bus name :1.42)",
    "Dec 18 06:14:07 host dockerd[1700]: time=\"2024-12-18T06:14:07.123456789Z\" level=info msg=\"Loading containers: done.\"",
    "Dec 18 06:14:10 host openvpn[2000]: Outgoing Control Channel Authentication: Using 256 bit message hash 'SHA256' for HMAC authentication",
    // Code and its logs without a secret: a text bound to no secret's name, a setter of another name.
    "prompt=\"Password:\" timeout=30 user=\"bob\"; echo \"password:\" bob; session.user = \"bob\"; os.getenv(\"API_TOKEN\")",
    "if (password == \"\") return; Bob's password = user's choice",
};
