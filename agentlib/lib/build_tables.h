// Internal: switching the compiled-in MIB tables with the selected build.
#ifndef ZRVAGENT_BUILD_TABLES_H
#define ZRVAGENT_BUILD_TABLES_H

namespace zrv::agent {

// Makes the MIB definition and pairs tables of `build` current (empty for builds without tables).
void selectMibTables(int build);

} // namespace zrv::agent

#endif
