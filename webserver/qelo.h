/* The embedded web server: an HTTP and HTTPS server that runs inside its host program and hands
 * every request under a registered alias to an in-process extension (an ISAPI-style interface).
 *
 * Life of a server
 *   QELOBlockUnload();                       keep the library's servers alive
 *   QELOStartupHTTPServer(&block, &handle);  bind the ports, make the certificate, start threads
 *   QELORegisterIsapiExtension(handle, &ext) route "/alias/..." to ext.HttpExtensionProc
 *   QELOExportHtmlTags(handle, "/alias", t)  lend tag handlers to every form the server expands
 *   QELOWaitForShutdown(handle);             block until the server shuts down
 *   QELOShutdownHTTPServer(handle);          TerminateExtension(2), close sockets, join threads
 *   QELOAllowUnload();                       at 0: every server is shut down
 * A handle stays valid after shutdown (calls on it then do nothing), so several threads may race
 * to stop one server. No C++ exception crosses this interface.
 *
 * Paths
 *   Every path in the records and in server-support requests is a host path ("/opt/zorvan/...").
 *   The server resolves it under ZRV_ROOT (zrv_host_path) when it opens a file; callers pass the
 *   unresolved form. The WBEM directory (default "/opt/zorvan/wbem") holds:
 *     ini/webserver.conf   settings, "Key = Value" lines ('#' starts a comment): HttpPort,
 *                          HttpsPort, ListenAddress, MaxHeaderBytes, MaxBodyBytes,
 *                          SessionTimeout (seconds), MaxThreads (extension worker threads),
 *                          IoThreads (socket threads, 0: one per core), KeepAliveTimeout,
 *                          RequestTimeout and SilentConnectionTimeout (seconds),
 *                          MaxConnectionsPerClient, LoginDelay (seconds)
 *     ini/access.conf      accounts, "name:group:hash" lines; group is "administrator" (level 4),
 *                          "operator" (3) or "user" (2); hash is a crypt(3) SHA-512 ("$6$") or
 *                          yescrypt ("$y$") hash. There is no built-in account.
 *     certs/server.key     the server key (made when missing, mode 0600)
 *     certs/server.crt     the self-signed certificate (made again when it does not match the key)
 *     log/webserver.log    one line per request
 *
 * Ports
 *   HTTP 2301 and HTTPS 2381 unless the start-up record or the settings file name others. With
 *   Flags bit QELO_FLAG_TRY_STANDARD_PORT the standard port is tried first; when it is taken (or
 *   the bit is clear) the first free port of the relocation range (default 49400-49600) is used.
 *
 * Requests
 *   The request path is made canonical once: %-escapes decoded, "//" and "/./" folded; a "..",
 *   an encoded "/" or "\", a NUL or a control character is refused with 400. The canonical path
 *   is PATH_INFO, the key of the rights lookup and the source of PATH_TRANSLATED (the extension's
 *   UrlBase, or the start-up ExtensionBase when UrlBase is empty, followed by the path after the
 *   alias). A file is only read or sent from inside that directory.
 *
 * Users
 *   "/zrvlogin.htm" shows the login form (GET) and checks a login (POST: user, password,
 *   RedirectUrl, RedirectQueryString); "/zrvlogout.htm" ends the session on a POST with the
 *   session's form token (a GET shows the form that does). A session is a cookie
 *   named "ZrvSession" and the instance's HTTPS port ("ZrvSession2381"; HttpOnly, SameSite=Strict;
 *   Secure on HTTPS) whose value is 8 hex digits of a serial number, 4 hex digits naming the user
 *   and 32 hex digits from OpenSSL's random generator. A request without a live session belongs
 *   to the anonymous group (level 1). HTTP_COOKIE (and the Cookie line of ALL_HTTP) carries that
 *   session cookie alone ("name=value"), never one the server does not know nor any other cookie
 *   of the host. The answer to such a request (an extension's, the home page or the login form)
 *   gives the browser a new session of the anonymous group (a login in progress), so that its
 *   later requests carry a session cookie; a login replaces it. With QELO_FLAG_LOCAL_ONLY the
 *   login page answers 403 to every caller not at 127.0.0.1. After repeated failed logins of an
 *   account or from an address, further logins are refused unchecked (429) for a while.
 *
 * Forms
 *   Every POST, PUT, DELETE or PATCH (to an extension or to the login page) must come from a page
 *   of this server: it must name no other origin (Origin, or Sec-Fetch-Site cross-site or
 *   same-site) and must carry the form token of its live session in the url-encoded field
 *   "ZrvFormToken" or the header "X-Zrv-Form-Token". Otherwise it is answered 403, no extension is called and no session is
 *   given. Templates write the token with the server's own tag <!=FormToken> (request 2001); the
 *   server's login form carries it. The field is taken out of the body the extension sees.
 *
 * Templates (request 2001)
 *   A template is any text file. When the path names a page "name.htm" and a form file
 *   "name.frm" lies beside it, the form file is expanded and sent in its place (as text/html); a
 *   program that prepares a form for the server writes it as "name.frm" and asks for "name.htm".
 *   A server-side tag is
 *       <!=Name>        or        <!=Name=Value>
 *   Name runs to the first '=' or '>', Value to the next '>'. When Name is the name of an entry of
 *   the request's tag list, or of a tag set exported with QELOExportHtmlTags (by its bare name, or
 *   as "<extension name>/<tag name>"), the tag is replaced by what the handler writes; request 2008
 *   (and the handler's user value) give the Value text, or null when the tag has none. Any other
 *   tag, and every closing mark "<!/Name>", is sent unchanged: the browser ignores the marks and
 *   shows the text between them. What a handler writes is not scanned again.
 *   The writer is printf-style: writer(context, format, ...) with the control block as context.
 *   A handler passes its texts as arguments ("%s"), never as the format.
 */
#ifndef ZRV_WEBSERVER_QELO_H
#define ZRV_WEBSERVER_QELO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define QELO_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define QELO_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* ---- Results ---------------------------------------------------------------------------- */
#define QELO_OK 0
#define QELO_ERR_INTERNAL 1          /* out of memory or an unexpected failure */
#define QELO_ERR_BAD_ARGUMENT 2      /* null handle, wrong record size, empty name */
#define QELO_ERR_CERTIFICATE 3       /* the key or certificate could not be made or read */
#define QELO_ERR_PORT 5              /* no port could be bound */
#define QELO_ERR_NO_CALLBACK 10      /* a tag entry with a name but no handler */
#define QELO_ERR_COUNT_MISMATCH 14   /* a list count that does not match its list */
#define QELO_ERR_EXTENSION_REFUSED 20 /* GetExtensionVersion answered false */

/* Extension results. */
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_ERROR 4
#define HSE_STATUS_QELO_LOGIN_REQUIRED 1015

/* Server-support requests. */
#define HSE_REQ_QELO_SEND_FILE 2000
#define HSE_REQ_QELO_SEND_FORM 2001
#define HSE_REQ_QELO_GET_ACCESS_RIGHTS 2005
#define HSE_REQ_QELO_GET_VALUE 2008
#define HSE_REQ_QELO_SEND_PAGE 2015
#define HSE_REQ_QELO_GET_CLIENT_ADDRESS 2021
/* Whether a session cookie ("name=value" or the value, NUL-terminated, in the buffer) is a live
 * session of a logged-in account: *data becomes 1 or 0. Asking does not keep the session alive. */
#define HSE_REQ_QELO_IS_SESSION_LIVE 2022

/* Rights word of request 2005. */
#define QELO_RIGHT_READ 0x00000001u
#define QELO_RIGHT_WRITE 0x00000002u
#define QELO_RIGHTS_VALID 0x80000000u

/* Start-up flags. */
#define QELO_FLAG_TRY_STANDARD_PORT 2u
/* The program takes no remote callers: its login page refuses every caller not at 127.0.0.1. */
#define QELO_FLAG_LOCAL_ONLY 4u
/* Extension flags. */
#define QELO_EXTENSION_HIDDEN 2u

#define QELO_STARTUP_BLOCK_SIZE 1579u
#define QELO_EXTENSION_RECORD_SIZE 1084u
#define QELO_MESSAGE_SIZE 12u
#define QELO_PROPERTY_SIZE 24u

/* ---- Extension control block (the published ISAPI layout, native pointer width) --------- */
typedef void *HCONN;

typedef struct _EXTENSION_CONTROL_BLOCK {
  uint32_t cbSize;
  uint32_t dwVersion;
  HCONN ConnID;
  uint32_t dwHttpStatusCode; /* 200; an extension that sends nothing may set an error status (400-599)
                                to be answered with it */
  char lpszLogData[80];
  char *lpszMethod;         /* REQUEST_METHOD */
  char *lpszQueryString;    /* QUERY_STRING */
  char *lpszPathInfo;       /* PATH_INFO: the canonical URL path */
  char *lpszPathTranslated; /* PATH_TRANSLATED: host path under the extension's directory, or null */
  uint32_t cbTotalBytes;
  uint32_t cbAvailable;     /* bytes at lpbData */
  unsigned char *lpbData;   /* POST: the body; otherwise the query string; null when empty.
                               Always followed by a zero byte. */
  char *lpszContentType;
  int (*GetServerVariable)(HCONN conn, char *name, void *buffer, uint32_t *size);
  int (*WriteClient)(HCONN conn, void *buffer, uint32_t *bytes, uint32_t reserved);
  int (*ReadClient)(HCONN conn, void *buffer, uint32_t *size);
  int (*ServerSupportFunction)(HCONN conn, uint32_t request, void *buffer, uint32_t *size,
                               uint32_t *dataType);
} EXTENSION_CONTROL_BLOCK;

typedef struct _HSE_VERSION_INFO {
  uint32_t dwExtensionVersion;
  char lpszExtensionDesc[256];
} HSE_VERSION_INFO;

/* ---- Records ----------------------------------------------------------------------------- */
#pragma pack(push, 1)
typedef struct QELOStartupBlock {
  uint32_t Size;  /* must be 1579 */
  uint32_t Flags; /* QELO_FLAG_TRY_STANDARD_PORT */
  char QELOName[260];
  char WBEMDirectory[256]; /* empty: "/opt/zorvan/wbem" */
  char ExtensionBase[256];
  uint32_t HttpPort;           /* 0: settings file, else 2301 */
  uint32_t HttpsPort;          /* 0: settings file, else 2381 */
  uint32_t RelocationPortLow;  /* 0: 49400 */
  uint32_t RelocationPortHigh; /* 0: 49600 */
  unsigned char Reserved[1579 - 796];
} QELOStartupBlock;
#pragma pack(pop)
QELO_STATIC_ASSERT(sizeof(QELOStartupBlock) == 1579, "start-up record is 1579 bytes");
QELO_STATIC_ASSERT(offsetof(QELOStartupBlock, QELOName) == 8, "QELOName at 8");
QELO_STATIC_ASSERT(offsetof(QELOStartupBlock, WBEMDirectory) == 268, "WBEMDirectory at 268");
QELO_STATIC_ASSERT(offsetof(QELOStartupBlock, ExtensionBase) == 524, "ExtensionBase at 524");
QELO_STATIC_ASSERT(offsetof(QELOStartupBlock, HttpPort) == 780, "ports follow at 780");

/* A message list ends with an all-zero entry. Size holds 12. */
typedef struct QELOMessage {
  uint32_t Size;
  const char *Language; /* "ENG" */
  const char *Text;
} QELOMessage;

/* A rights entry; the list ends with an all-zero entry. Size holds 24. Levels 0-4: a user group
 * reaches a level when its own level (administrator 4, operator 3, user 2, anonymous 1) is at
 * least that level. */
typedef struct QELOPropertyList {
  uint32_t Size;
  const char *Name; /* a name such as "GENERIC" or a URL path; compared without regard to case */
  uint32_t MessageCount;
  QELOMessage *Messages;
  uint32_t ReadLevel;
  uint32_t WriteLevel;
} QELOPropertyList;

/* A status entry; the list ends with an all-zero entry. Kept with the extension. */
typedef struct QELOStatusList {
  uint32_t Size;
  const char *Name;
  uint32_t MessageCount;
  QELOMessage *Messages;
} QELOStatusList;

/* Registration record. Size holds 1084. Every count includes the all-zero end entry of its list
 * (0 for no list). */
typedef struct QELOIsapiExtension {
  uint32_t Size;
  char Name[260]; /* the alias, "/ZAK-QV" */
  char File[260];
  char Script[260];
  char UrlBase[260]; /* directory of the extension's files */
  uint32_t Flags;    /* QELO_EXTENSION_HIDDEN; other bits are kept */
  uint32_t DescriptionCount;
  QELOMessage *Description;
  uint32_t PropertiesCount;
  QELOPropertyList *Properties;
  uint32_t StatusCount;
  QELOStatusList *Status;
  int (*GetExtensionVersion)(HSE_VERSION_INFO *info);
  uint32_t (*HttpExtensionProc)(EXTENSION_CONTROL_BLOCK *ecb);
  int (*TerminateExtension)(uint32_t flags);
} QELOIsapiExtension;
/* The fixed part keeps its offsets; the list and entry-point addresses follow at native width. */
QELO_STATIC_ASSERT(offsetof(QELOIsapiExtension, Name) == 4, "Name at 4");
QELO_STATIC_ASSERT(offsetof(QELOIsapiExtension, File) == 264, "File at 264");
QELO_STATIC_ASSERT(offsetof(QELOIsapiExtension, Script) == 524, "Script at 524");
QELO_STATIC_ASSERT(offsetof(QELOIsapiExtension, UrlBase) == 784, "UrlBase at 784");
QELO_STATIC_ASSERT(offsetof(QELOIsapiExtension, Flags) == 1044, "Flags at 1044");
QELO_STATIC_ASSERT(offsetof(QELOIsapiExtension, DescriptionCount) == 1048, "DescriptionCount at 1048");

/* Tag writer and handler of the form engine (see Templates above). */
typedef int (*QELOTagWriter)(void *context, const char *format, ...);
typedef int (*QELOTagHandler)(EXTENSION_CONTROL_BLOCK *ecb, QELOTagWriter writer, void *userValue);

typedef struct QELOHtmlTags {
  const char *Name;
  QELOTagHandler Handler;
} QELOHtmlTags;

typedef void *QELOHANDLE;

/* ---- Operations -------------------------------------------------------------------------- */
void QELOBlockUnload(void);
void QELOAllowUnload(void);
int QELOStartupHTTPServer(QELOStartupBlock *block, QELOHANDLE *handle);
void QELOShutdownHTTPServer(QELOHANDLE handle);
void QELOWaitForShutdown(QELOHANDLE handle);
void QELOSetIsapiStackSize(QELOHANDLE handle, uint32_t bytes);
int QELORegisterIsapiExtension(QELOHANDLE handle, QELOIsapiExtension *extension);
int QELOExportHtmlTags(QELOHANDLE handle, const char *extensionName, QELOHtmlTags *table);
/* The HTTP and HTTPS ports a started server listens on (the standard ones or the relocation range's
 * it took): 0, or QELO_ERR_BAD_ARGUMENT for an unknown handle or a null pointer. */
int QELOGetPorts(QELOHANDLE handle, uint32_t *http, uint32_t *https);

/* Case-insensitive comparisons. strnicmp compares at most `count` characters and stops at the end
 * of the shorter text: when every compared pair is equal the result is 0 if `count` characters
 * were compared, else the difference of the two lengths; otherwise it is the difference of the
 * first unequal pair after lower-casing. */
int stricmp(const char *a, const char *b);
int strnicmp(const char *a, const char *b, size_t count);

#ifdef __cplusplus
}
#endif

#endif
