/* The build of the agent support library a program runs as.
 *
 * The library serves four families of programs, each with its own registry root, mailbox directory,
 * served enterprise trees and MIB tables. A program selects its build once, at the start of main,
 * before any registry, mailbox or MIB operation:
 *
 *   build        programs                               family directory       registry root
 *   foundation   foundation peer manager                /opt/zorvan/foundation /var/spool/zorvan/foundation/registry
 *   storage      storage peer manager, storage agents   /opt/zorvan/storage    /var/spool/zorvan/storage/registry
 *   NIC          NIC agent                              /opt/zorvan/NIC        /var/spool/zorvan/NIC/registry
 *   server       web agent                              (none)                 /var/spool/zorvan/server/registry
 *
 * Paths here are host paths; users resolve them under ZRV_ROOT (zrv_host_path). */
#ifndef ZRVAGENT_AGENT_BUILD_H
#define ZRVAGENT_AGENT_BUILD_H

#ifdef __cplusplus
extern "C" {
#endif

enum zrv_agent_build_id {
  ZRV_BUILD_NONE = 0,
  ZRV_BUILD_FOUNDATION = 1,
  ZRV_BUILD_STORAGE = 2,
  ZRV_BUILD_NIC = 3,
  ZRV_BUILD_SERVER = 4
};

/* A served enterprise tree and the values of its version objects. */
typedef struct zrv_served_tree {
  int tree;
  int major_revision;
  int minor_revision;
  int condition;
} zrv_served_tree;

/* Selects the build; returns 0, or -1 for an unknown id. Resets the MIB definition array. */
int zrv_select_agent_build(int build);
/* The selected build (ZRV_BUILD_NONE until one is selected). */
int zrv_agent_build(void);
/* Host path of the family directory whose ftok key names the mailbox; null without one. */
const char *zrv_family_directory(void);
/* Host path of the registry root; null before a build is selected. */
const char *zrv_registry_root_path(void);
/* The registry root resolved under ZRV_ROOT into out (size bytes); -1 when none or it does not fit. */
int zrv_registry_root(char *out, int size);
/* The served trees of the build, in table order, and their number. */
const zrv_served_tree *zrv_served_trees(int *count);

#ifdef __cplusplus
}
#endif
#endif
