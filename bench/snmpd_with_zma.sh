# Sourced by the storage agents' benchmarks: free_port, and start_snmpd_with_zma, which starts
# Debian's snmpd on a free loopback port with zma.so loaded and the storage peer manager beside
# it, under $root from the build tree $build (bin in $bin). It sets snmp_port and base_port and
# adds the peer manager to pids (the caller's cleanup stops it and snmpd).

free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_snmpd_with_zma() {
  snmp_port=$(free_port)
  base_port=$(free_port)
  cp -r "$build/hosttree/." "$root/"
  mkdir -p "$root/etc/snmp" "$root/var/lib/net-snmp" "$root/opt/zorvan"
  cat > "$root/etc/snmp/snmpd.conf" <<CONF
agentaddress udp:127.0.0.1:$snmp_port
rocommunity public 127.0.0.1
dontLogTCPWrappersConnects yes
dlmod zma $build/lib/zma.so
CONF
  echo "zmaXSocketBase $base_port" > "$root/opt/zorvan/zma.conf"
  SNMP_PERSISTENT_DIR="$root/var/lib/net-snmp" MIBS= /usr/sbin/snmpd -C -c "$root/etc/snmp/snmpd.conf" \
    -Lf "$root/snmpd.log" -p "$root/snmpd.pid"
  "$bin/zmastorpeerd" -f > "$root/peer.log" 2>&1 &
  pids+=($!)
}
