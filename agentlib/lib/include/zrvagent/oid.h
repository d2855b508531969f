/* Object identifiers, counted octet strings, typed MIB values and the codes of a MIB definition.
 *
 * Plain heap data with explicit make and delete operations; makers return null when memory is short
 * and leave nothing allocated. Delete operations accept null. */
#ifndef ZRVAGENT_OID_H
#define ZRVAGENT_OID_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The maker's enterprise number: OIDs of the served trees are 1.3.6.1.4.1.52807.<tree>... */
#define ZRV_ENTERPRISE 52807u

typedef struct zrvoid {
  int16_t count;    /* number of sub-identifiers */
  uint32_t *subids; /* count sub-identifiers, owned by the zrvoid */
} zrvoid;

typedef struct zrvoctetstring {
  int32_t len;
  unsigned char *data; /* len bytes followed by one zero byte */
} zrvoctetstring;

/* ASN.1 tags of zrvmibvalue.type. */
enum {
  ZRV_INTEGER_TYPE = 2,
  ZRV_OCTET_PRIM_TYPE = 4,
  ZRV_NULL_TYPE = 5,
  ZRV_OBJECT_ID_TYPE = 6,
  ZRV_IP_ADDR_PRIM_TYPE = 64,
  ZRV_COUNTER_TYPE = 65,
  ZRV_GAUGE_TYPE = 66
};

typedef struct zrvmibvalue {
  int16_t type;            /* one of the tags above */
  uint32_t uvalue;         /* Counter, Gauge */
  int32_t ivalue;          /* INTEGER */
  zrvoctetstring *octets;  /* OCTET STRING, OBJECT IDENTIFIER (dotted text), IpAddress; owned */
} zrvmibvalue;

/* A text beginning with "enterprises" (any case) stands for 1.3.6.1.4.1 followed by the rest; the
 * rewritten text may hold at most 255 characters (longer texts are refused). Each sub-identifier is
 * the decimal number after the previous dot, read as atoi reads it. */
zrvoid *zrv_make_oid_from_dot(const char *text);
zrvoid *zrv_make_oid_from_oid(const zrvoid *oid);
zrvoid *zrv_make_oid_from_ulp_length(const unsigned long *array, int count);
zrvoid *zrv_make_oid_from_intp_length(const int *array, int count);
/* Writes the sub-identifiers as signed decimal numbers joined by "." (empty for count 0) into buffer
 * (size bytes). Returns the text length, or -1 (buffer holding the empty text) when it does not fit. */
int zrv_make_dot_from_oid(const zrvoid *oid, char *buffer, size_t size);
void zrv_delete_oid(zrvoid *oid);
/* -1, 0 or 1; sub-identifiers compared as unsigned numbers, a proper prefix is the smaller. */
int zrv_compare_oids(const zrvoid *a, const zrvoid *b);
/* 1 when both lie in the same enterprise tree of the maker (more than 7 sub-identifiers, the seventh
 * the enterprise number, equal eighth), else 0. */
int zrv_same_branch_oids(const zrvoid *a, const zrvoid *b);

zrvoctetstring *zrv_make_octet_from_text(const char *text);
zrvoctetstring *zrv_make_octetstring(const void *bytes, int len);
void zrv_delete_octetstring(zrvoctetstring *s);

/* A zeroed value: type 0, numbers 0, no octets. */
zrvmibvalue *zrv_make_zrvmibvalue(void);
void zrv_delete_zrvmibvalue(zrvmibvalue *v);
/* Debug print of a value to standard output. */
void print_zrvoid_value(const zrvmibvalue *v);

/* Codes of a MIB definition's SYNTAX, ACCESS and STATUS words (matched without regard to case). */
enum {
  ZRV_MIB_DT_UNKNOWN = 0, ZRV_MIB_DT_AGGREGATE, ZRV_MIB_DT_COUNTER, ZRV_MIB_DT_DISPLAYSTRING,
  ZRV_MIB_DT_GAUGE, ZRV_MIB_DT_INTEGER, ZRV_MIB_DT_IPADDRESS, ZRV_MIB_DT_NETWORKADDRESS,
  ZRV_MIB_DT_OBJECTID, ZRV_MIB_DT_OCTETSTRING, ZRV_MIB_DT_PHYSADDRESS, ZRV_MIB_DT_TIMETICKS
};
enum { ZRV_MIB_ACC_UNKNOWN = 0, ZRV_MIB_ACC_NOT_ACCESSIBLE, ZRV_MIB_ACC_READ_ONLY, ZRV_MIB_ACC_READ_WRITE };
enum { ZRV_MIB_ST_UNKNOWN = 0, ZRV_MIB_ST_DEPRECATED, ZRV_MIB_ST_MANDATORY, ZRV_MIB_ST_OPTIONAL };

int zrv_mib_datatype(const char *word);
int zrv_mib_access(const char *word);
int zrv_mib_status(const char *word);
/* Display names ("UNKNOWN" for any other code). */
const char *zrv_mib_datatype_str(int code);
const char *zrv_mib_access_str(int code);

#ifdef __cplusplus
}
#endif
#endif
