/* The native half of Fcntl: the open flags, fcntl commands, descriptor
 * flags, record-lock types, flock operations, seek origins and file mode
 * bits of the host's headers, compiled in as constant subroutines. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../ext.h"

static const XsConstant fcntl_constants[] = {
    XS_CONSTANT(O_RDONLY), XS_CONSTANT(O_WRONLY), XS_CONSTANT(O_RDWR), XS_CONSTANT(O_ACCMODE),
    XS_CONSTANT(O_CREAT), XS_CONSTANT(O_EXCL), XS_CONSTANT(O_NOCTTY), XS_CONSTANT(O_TRUNC),
    XS_CONSTANT(O_APPEND), XS_CONSTANT(O_NONBLOCK), XS_CONSTANT(O_NDELAY), XS_CONSTANT(O_SYNC),
    XS_CONSTANT(O_DSYNC), XS_CONSTANT(O_DIRECTORY), XS_CONSTANT(O_NOFOLLOW),
    XS_CONSTANT(O_CLOEXEC), XS_CONSTANT(O_NOATIME),
    XS_CONSTANT(F_DUPFD), XS_CONSTANT(F_DUPFD_CLOEXEC), XS_CONSTANT(F_GETFD),
    XS_CONSTANT(F_SETFD), XS_CONSTANT(F_GETFL), XS_CONSTANT(F_SETFL), XS_CONSTANT(F_GETLK),
    XS_CONSTANT(F_SETLK), XS_CONSTANT(F_SETLKW), XS_CONSTANT(F_GETOWN), XS_CONSTANT(F_SETOWN),
    XS_CONSTANT(F_RDLCK), XS_CONSTANT(F_WRLCK), XS_CONSTANT(F_UNLCK), XS_CONSTANT(FD_CLOEXEC),
    XS_CONSTANT(LOCK_SH), XS_CONSTANT(LOCK_EX), XS_CONSTANT(LOCK_NB), XS_CONSTANT(LOCK_UN),
    XS_CONSTANT(SEEK_SET), XS_CONSTANT(SEEK_CUR), XS_CONSTANT(SEEK_END),
};

/* The file mode bits: exported on request (the :mode tag). */
static const XsConstant mode_constants[] = {
    XS_CONSTANT(S_IFMT), XS_CONSTANT(S_IFREG), XS_CONSTANT(S_IFDIR), XS_CONSTANT(S_IFLNK),
    XS_CONSTANT(S_IFCHR), XS_CONSTANT(S_IFBLK), XS_CONSTANT(S_IFIFO), XS_CONSTANT(S_IFSOCK),
    XS_CONSTANT(S_ISUID), XS_CONSTANT(S_ISGID), XS_CONSTANT(S_ISVTX),
    XS_CONSTANT(S_IRWXU), XS_CONSTANT(S_IRUSR), XS_CONSTANT(S_IWUSR), XS_CONSTANT(S_IXUSR),
    XS_CONSTANT(S_IRWXG), XS_CONSTANT(S_IRGRP), XS_CONSTANT(S_IWGRP), XS_CONSTANT(S_IXGRP),
    XS_CONSTANT(S_IRWXO), XS_CONSTANT(S_IROTH), XS_CONSTANT(S_IWOTH), XS_CONSTANT(S_IXOTH),
};

void boot_Fcntl(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_define_constants("Fcntl", "EXPORT", fcntl_constants, XS_COUNT(fcntl_constants));
    xs_define_constants("Fcntl", "EXPORT_OK", mode_constants, XS_COUNT(mode_constants));
    xs_return_one(a, &Zarn_sv_yes);
}
