/* The QLogic access core: finds the instances of the qla2x00, qla2200 and qla2300 drivers through
 * their HbaApiNode proc nodes, keeps a private instance table per process and an instance
 * database shared by every process (a mapped file guarded by a System V semaphore), and wraps the
 * drivers' external ioctl interface, one EXT_IOCTL header per call.
 *
 * Settings (environment): ZRV_QLSDM_SEM_KEY, the semaphore key (default 829); ZRV_QLSDM_DATABASE,
 * the database's host path (default "/tmp/qlsdm.dat", taken under ZRV_ROOT like every host path).
 *
 * The database must be a regular file of exactly 65,790 bytes owned by the running user (root on
 * a server); it is opened without following a symbolic link, and a file that is not that is
 * refused rather than mapped. A missing file is created (mode 0644) and zero-filled.
 */
#ifndef ZRV_PLUGINS_QLAPI_CORE_H
#define ZRV_PLUGINS_QLAPI_CORE_H

#include "qlapi_ioctl.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QLAPI_MAX_INSTANCES 255
#define QLAPI_DEFAULT_SEM_KEY 829
#define QLAPI_DEFAULT_DATABASE "/tmp/qlsdm.dat"

typedef struct qlapi_priv_db_t {
  char phys_path[256];
  int32_t handle;
  char model[16];
  uint16_t drvr_inst;
  uint16_t host_no;
  uint32_t drvr_attr;
  uint8_t wwnn[8];
  uint8_t wwpn[8];
  uint8_t port_id[4];
  uint32_t features;
} qlapi_priv_db_t;

#define QLAPI_FEATURE_PER_HEADER 0x1u

typedef struct qlapi_shared_t {
  char phys_path[256];
  uint8_t host_no;
  uint8_t open_cnt;
} qlapi_shared_t;

#define QLAPI_DATABASE_SIZE (QLAPI_MAX_INSTANCES * sizeof(qlapi_shared_t))

extern qlapi_priv_db_t api_priv_data[QLAPI_MAX_INSTANCES];
extern int32_t last_handle_used;
extern uint8_t api_use_database;
extern int32_t api_dbupdate_sem_id;
extern int32_t api_shm_fildes;
extern qlapi_shared_t *api_shared_data;

/* Settings. */
int qlapi_sem_key(void);
/* Writes the database's resolved path into `out` (size `size`). */
void qlapi_database_path(char *out, unsigned size);

/* Header set-up: 1 only for a null header. */
int qlapi_init_ext_ioctl(uint16_t subcode, void *response, uint32_t response_len, int inst,
                         EXT_IOCTL *header);
/* Whether a header answer counts as success (0, 7 or 8). */
int qlapi_status_ok(const EXT_IOCTL *header);

int qlapi_set_instance(int fd, uint16_t drvr_inst, int inst, EXT_IOCTL *header);
int qlapi_get_driver_specifics(int fd, int inst, void *buffer, EXT_IOCTL *header);
int qlapi_query_hbanode(int fd, int inst, EXT_HBA_NODE *node, EXT_IOCTL *header);
int qlapi_query_hbaport(int fd, int inst, EXT_HBA_PORT *port, EXT_IOCTL *header);
int qlapi_query_discport(int fd, int inst, int index, EXT_DISC_PORT *port, EXT_IOCTL *header);
int qlapi_query_disctgt(int fd, int inst, int index, EXT_DISC_TARGET *target, EXT_IOCTL *header);
int qlapi_query_chip(int fd, int inst, EXT_CHIP *chip, EXT_IOCTL *header);
int qlapi_async_event_reg(int fd, int inst, uint32_t on, EXT_IOCTL *header);
int qlapi_async_event_get(int fd, int inst, void *buffer, uint32_t *length, EXT_IOCTL *header);
int qlapi_get_statistics(int fd, int inst, void *buffer, EXT_IOCTL *header);
int qlapi_get_port_statistics(int fd, int inst, void *request, void *buffer, EXT_IOCTL *header);
int qlapi_get_nvram(int fd, int inst, void *buffer, uint32_t length, EXT_IOCTL *header);
int qlapi_wwpn_to_scsiaddr(int fd, int inst, const uint8_t *name, uint32_t name_len,
                           uint8_t *answer, EXT_IOCTL *header);
int qlapi_send_ct_passthru(int fd, int inst, void *request, uint32_t request_len, void *response,
                           uint32_t response_len, EXT_IOCTL *header);
int qlapi_send_els_passthru(int fd, int inst, void *request, uint32_t request_len, void *response,
                            uint32_t response_len, EXT_IOCTL *header);
int qlapi_get_lun_data_list(int fd, int inst, void *buffer, uint32_t length, EXT_IOCTL *header);
int qlapi_send_scsi3pt(int fd, int inst, void *data, uint32_t length, EXT_FC_SCSI_PASSTHRU *pt,
                       EXT_IOCTL *header);

/* SCSI commands by SCSI address (bus, target, LUN). Results 0 or 1. */
int qlapi_send_scsipt(int fd, int inst, const uint16_t *address, const uint8_t *cdb,
                      uint32_t cdb_len, void *write_data, uint32_t write_len, void *read_buf,
                      uint32_t *read_len, uint8_t *sense, uint32_t *sense_len,
                      uint8_t *scsi_status);
int qlapi_send_scsi_readcap(int fd, int inst, const uint16_t *address, void *buffer,
                            uint32_t *length, uint8_t *sense, uint32_t *sense_len,
                            uint8_t *scsi_status);
/* REPORT LUNS; a target that refuses it with illegal request gets its list built from READ
 * CAPACITY to LUNs 0-254. Never more than *length bytes are written. */
int qlapi_send_scsi_rlc(int fd, int inst, const uint16_t *address, void *buffer, uint32_t *length,
                        uint8_t *sense, uint32_t *sense_len, uint8_t *scsi_status);

int qlapi_get_hba_count(uint32_t *count);
int qlapi_get_api_inst_by_handle(int handle, int *inst);
int qlapi_get_api_inst_by_drvr_inst(uint16_t drvr_inst, int *inst, const char *driver);
int qlapi_get_drvr_inst_by_api_inst(int inst, uint16_t *drvr_inst);
void qlapi_chg_endian(uint8_t *buffer, uint32_t length);
int qlapi_is_wwn_zero(const uint8_t *name);

/* Instances and the database. */
int qlapi_load_lib(void);
int qlapi_unload_lib(void);
int qlapi_find_all_instances(const char *driver, int *index);
int qlapi_open_device(uint16_t drvr_inst, int inst, int *fd, const char *path, uint16_t *host);
int qlapi_open_database(int *fd);
int qlapi_close_database(void);
/* Whether the database is in use but not open (then the adapter API refuses its calls). */
int qlapi_database_missing(void);

int qlapi_sem_get(int key);
int qlapi_sem_wait(int id);
int qlapi_sem_signal(int id);
int qlapi_sem_del(int id);

#ifdef __cplusplus
}

static_assert(sizeof(qlapi_priv_db_t) == 308 && offsetof(qlapi_priv_db_t, model) == 260 &&
                  offsetof(qlapi_priv_db_t, drvr_attr) == 280 &&
                  offsetof(qlapi_priv_db_t, port_id) == 300,
              "private instance record");
static_assert(sizeof(qlapi_shared_t) == 258 && offsetof(qlapi_shared_t, open_cnt) == 257,
              "shared instance record");
static_assert(QLAPI_DATABASE_SIZE == 65790, "instance database");
#endif

#endif
