# Deployment values of the built-in configuration: every service on loopback, no secret and no
# private key. A real deployment gives its own file of the same names at configure time
# (-DULVO_CONFIG_DEPLOYMENT=<file>); key files are relative to that file's folder.

# The relay service by IP address, and the virtual host name its calls carry.
set(RELAY_1 "127.0.0.1:18001")
set(RELAY_2 "127.0.0.1:18002")
set(RELAY_3 "127.0.0.1:18003")
set(RELAY_HOST "relay.localhost")
# The four data-centre clusters of the internal sync service.
set(DC_1 "127.0.0.1:18011")
set(DC_2 "127.0.0.1:18012")
set(DC_3 "127.0.0.1:18013")
set(DC_4 "127.0.0.1:18014")
set(TOKEN_SERVICE "127.0.0.1:18020")
set(CALL_CENTRE "127.0.0.1:18021")
set(PORTAL_API "127.0.0.1:18022")
set(CONTENT "127.0.0.1:18023")
set(USERINFO3 "127.0.0.1:18024")
set(COURIERDELIVERY "127.0.0.1:18025")
set(FRANCHISE "127.0.0.1:18026")
set(MANAGER_HIRING "127.0.0.1:18027")
set(BOX_RESERV "127.0.0.1:18028")
set(MOTIVATOR "127.0.0.1:18029")
set(SHKREPO "127.0.0.1:18030")
set(USER_BALANCE2 "127.0.0.1:18031")
set(LOST_SHK "127.0.0.1:18032")
set(SHK_REPORT "127.0.0.1:18033")
set(CLIENT_RATE "127.0.0.1:18034")
set(ANTIFRAUD "127.0.0.1:18035")
set(MPM_PAY "127.0.0.1:18036")
set(MARKETPLACE_ORDER "127.0.0.1:18037")
set(PVZ_AUDIT "127.0.0.1:18038")
set(QX_BASKET "127.0.0.1:18039")
set(POINT_RATING "127.0.0.1:18040")
set(POINT_TICKETS "127.0.0.1:18041")
# The log collector (host and port; the bulk path is added).
set(COLLECTOR "127.0.0.1:18050")
# The two token verification keys (public keys, PEM); their private halves were never kept.
set(BEARER_KEY_1_FILE "loopback-bearer-1.pub.pem")
set(BEARER_KEY_2_FILE "loopback-bearer-2.pub.pem")
