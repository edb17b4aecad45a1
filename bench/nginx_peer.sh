# Sourced by the load benchmarks: nginx on loopback as the peer our servers are measured beside,
# serving "$WORK/www" with THREADS worker processes. Sets NGINX_PORT and NGINX_PID; the caller
# stops it (kill "$NGINX_PID") in its own clean-up.
#
#   start_nginx_peer "$WORK" "$THREADS"

start_nginx_peer() {
  local work=$1 threads=$2
  # nginx's workers run as an unprivileged user when it is started as root: they must be able
  # to read the folder (mktemp makes it private), or every answer is a 403 page.
  chmod 755 "$work"
  NGINX_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p "$work/nginx/logs"
  cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $threads;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/plain txt; text/html html; }
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $work/www;
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/stderr" &
  NGINX_PID=$!
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/file.txt" && break; sleep 0.1; done
}
