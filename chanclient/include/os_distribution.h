/* Detection of the Linux distribution from the login banner /etc/issue (a host path), read once per
 * process. */
#ifndef ZRVCI_OS_DISTRIBUTION_H
#define ZRVCI_OS_DISTRIBUTION_H

#ifdef __cplusplus
extern "C" {
#endif

enum { ZRV_DIST_KNOWN = 0, ZRV_DIST_NO_ISSUE = 1, ZRV_DIST_VENDOR_ONLY = 2, ZRV_DIST_UNKNOWN = 3 };

/* Runs the detection on the first call; the remembered result code afterwards. */
int get_os_distribution(void);
/* 1 when the remembered vendor equals vendor and, when version is given, the remembered version
 * equals it; 0 otherwise (and for a null vendor). */
int is_os_distribution(const char *vendor, const char *version);
/* The remembered vendor ("Unknown" when nothing was recognised) and version (null when none). */
const char *zrv_os_vendor(void);
const char *zrv_os_version(void);
/* Forgets the detection (for tests). */
void zrv_reset_os_distribution(void);

#ifdef __cplusplus
}
#endif
#endif
