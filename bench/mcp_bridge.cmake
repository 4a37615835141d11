# tools/call through the MCP stdio bridge beside the MCP SDK's own HTTP client, in one run: a Node
# script over the npm peers of tests/peers, started by a small launcher that bench/run finds.
set(VANTLE_PEERS_DIR ${CMAKE_SOURCE_DIR}/tests/peers)
file(GENERATE OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/bench_mcp_bridge
  CONTENT "#!/bin/sh
set -e
if [ ! -d '${VANTLE_PEERS_DIR}/node_modules' ]; then
  (cd '${VANTLE_PEERS_DIR}' && npm ci --no-audit --no-fund --loglevel=error)
fi
exec node '${CMAKE_CURRENT_SOURCE_DIR}/bench_mcp_bridge.mjs' '$<TARGET_FILE:vantle-desktop>' \"$@\"
"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
