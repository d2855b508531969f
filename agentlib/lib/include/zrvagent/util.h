/* Small utilities of the agent support library: texts and buffers, time, paths and directories,
 * daemonising, running a command, mailing a text, glob matching and locating commands.
 *
 * Results are 0 for success and -1 for failure unless said otherwise. No helper here builds shell
 * text from names or paths: removal and copies run in-process, the mail text reaches its command on
 * standard input from a private file, and commands are located by searching directories.
 * `which`, `get_file_stat`, `asciitime` and `append_buf` keep their results in static storage. */
#ifndef ZRVAGENT_UTIL_H
#define ZRVAGENT_UTIL_H

#include <dirent.h>
#include <stddef.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

char *newstr(const char *text);            /* zero-filled heap copy; null when memory is short */
void *newspace(size_t size);               /* zero-filled heap block */
int bufcpy(void *dst, const void *src, int count); /* count taken as unsigned 16-bit; returns it */
int zero_it(void *buffer, int count);      /* count taken as unsigned 16-bit; returns it */
char *asciitime(void);                     /* local time in asctime form, no trailing newline */
int ctobcd(unsigned char *bytes, int n);   /* in place to packed BCD; returns n */
/* Six bytes of local time: month 1-12, day, years since 1900 (low byte), hour, minute, second; with
 * flag 1 the first n bytes (at most 6) become BCD. */
int unix_time_date(unsigned char *out, int flag, int n);
/* A null text starts a running text at buffer; otherwise appends text at the running end, refusing
 * (-1) a text of limit characters or more. */
int append_buf(char *buffer, const char *text, int limit);
/* n = 0: the last component. n > 0: at every n-th '/' from the left the result moves to the start of
 * the component ending there (n = 1: the last two components). n negative or with bit 7 set: cuts the
 * last component off in place (empty text without '/') and returns path. */
char *path_end(char *path, int n);
int intcmp(const int *a, const int *b, int n); /* difference of the first unequal pair, else 0 */
/* bytes/4 sub-identifiers as "%d" joined by "." into dst (size bytes); a leading "1.3.6.1.4.1." then
 * reads "enterprises.". -1 when the text does not fit. */
int convert_intoid_to_str(char *dst, int size, const void *words, int bytes);
/* '?' one character, '*' any run; 0 on a match, -1 otherwise. */
int match_pattern(const char *text, const char *pattern);
/* Double fork: 1 in the caller when the intermediate child exited 0, -4 when it was killed by a signal,
 * minus its exit status otherwise, minus errno when fork or wait failed; 0 in the grandchild. */
int fork2(void);
/* Runs command through the shell and reads its output once (at most *length - 1 bytes) into buffer,
 * terminated; *length becomes the bytes read. The pipe is closed under a 5-second alarm, after which
 * the caller's alarm is re-armed. -1 only when the command cannot be started. */
int process_linux_cmd(const char *command, char *buffer, int *length);
/* Runs command (a shell command line from the configuration) with text on its standard input. The
 * text goes through an exclusively created 0600 file in the host's /tmp, removed after use. Returns
 * the command's wait status as system() does, or -1 when the text could not be stored or the command
 * not started. */
int send_mail(const char *command, const char *text);
char *format_unix_mail(const char *text); /* heap copy of text + "\n"; null when memory is short */
/* The first executable file called name on PATH (as the which command finds it), else the first of
 * /usr/local/bin, /bin, /usr/bin, /usr/sbin (host paths) holding an executable name; a heap copy, or
 * null. */
char *find_command_path(const char *name);
/* A name starting with '/' when it exists; else the first PATH directory holding it, joined with "/"
 * and the name (static buffer of 8192 bytes); null when none does or PATH is unset. */
char *which(const char *name);
int remove_file(const char *path); /* always 0 */
/* Removes path with everything below it, in-process, without following symbolic links. The registry
 * root of the build is left alone (0); a path outside that root is refused (-1, logged). */
int remove_all_dir(const char *path);
int remove_dir(const char *path); /* removes an empty directory */
/* Copies every regular file of `from` whose name does not begin with '.' into directory `to`;
 * both must lie inside the registry root, and no symbolic link may lead a copy's source or
 * destination out of it. */
int copy_dir(const char *from, const char *to);
/* Copies one regular file to `to` (into it when `to` is a directory); both inside the registry root,
 * symbolic links followed, as for copy_dir. */
int copy_files(const char *from, const char *to);
int find_file(const char *dir, const char *name);  /* 0 when dir holds an entry called name */
int rfind_file(const char *dir, const char *name); /* the same, over the entries of dir */
int get_dir(const char *path);                     /* 0 when path can be opened as a directory */
char *get_cwd(void); /* heap text of at most 63 characters; null when longer */
/* Creates each directory prefix of path ending before a '/' (mode 0700 less the umask), with flag 1
 * the whole path too; existing directories are no error. Returns 0. */
int create_dir(const char *path, int flag);
int create_file(const char *path, const char *mode);   /* create_dir (path, 0), fopen, fclose */
/* create_file of "dir/name"; -1 when that text exceeds 87 characters. */
int create_dir_file(const char *dir, const char *name, const char *mode);
struct stat *get_file_stat(const char *path); /* static record, or null (also for "") */
/* Directory iteration: a null *handle opens dir; copies the next name other than "." and ".." into
 * name (at least 256 bytes) and returns 0; at the end closes, sets *handle null and returns -1. */
int list_dir(const char *dir, char *name, DIR **handle);
int is_empty_dir(const char *dir); /* 1 when empty or not readable, else 0 */
/* ".%d" for each of the first n ints (at most 80) into dst (size bytes); -1 when it does not fit. */
int cvt_int_array_to_str(char *dst, int size, const int *ints, int n);

#ifdef __cplusplus
}
#endif
#endif
