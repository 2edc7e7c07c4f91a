/* The native half of IPC::SysV: the System V IPC flags, commands and
 * permission bits of the host's headers as constant subroutines, and the
 * sizes of the host's structures that msgsnd, msgrcv and the …ctl buffers
 * use. */
#define _GNU_SOURCE
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include "../ext.h"

static const XsConstant sysv_constants[] = {
    XS_CONSTANT(IPC_CREAT), XS_CONSTANT(IPC_EXCL), XS_CONSTANT(IPC_NOWAIT),
    XS_CONSTANT(IPC_PRIVATE), XS_CONSTANT(IPC_RMID), XS_CONSTANT(IPC_SET), XS_CONSTANT(IPC_STAT),
    XS_CONSTANT(IPC_INFO),
    XS_CONSTANT(MSG_NOERROR), XS_CONSTANT(MSG_EXCEPT),
    XS_CONSTANT(GETVAL), XS_CONSTANT(SETVAL), XS_CONSTANT(GETALL), XS_CONSTANT(SETALL),
    XS_CONSTANT(GETPID), XS_CONSTANT(GETNCNT), XS_CONSTANT(GETZCNT), XS_CONSTANT(SEM_UNDO),
    XS_CONSTANT(SHM_RDONLY), XS_CONSTANT(SHM_RND), XS_CONSTANT(SHM_LOCK), XS_CONSTANT(SHM_UNLOCK),
    /* the layouts a program packs and unpacks */
    {"MSG_TYPE_SIZE", (long long)sizeof(long)},
    {"MSQID_DS_SIZE", (long long)sizeof(struct msqid_ds)},
    {"SEMID_DS_SIZE", (long long)sizeof(struct semid_ds)},
    {"SHMID_DS_SIZE", (long long)sizeof(struct shmid_ds)},
    {"SEMBUF_SIZE", (long long)sizeof(struct sembuf)},
};

void boot_IPC__SysV(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_define_constants("IPC::SysV", "EXPORT", sysv_constants, XS_COUNT(sysv_constants));
    xs_return_one(a, &Zarn_sv_yes);
}
