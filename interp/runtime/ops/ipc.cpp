// The System V IPC room: message queues (msgget, msgctl, msgsnd, msgrcv),
// semaphore sets (semget, semctl, semop) and shared memory (shmget,
// shmctl, shmread, shmwrite).  Buffers follow the host's own structures:
// IPC_STAT and IPC_SET take a string of sizeof(struct msqid_ds),
// sizeof(struct semid_ds) or sizeof(struct shmid_ds) bytes; GETALL and
// SETALL one unsigned short per semaphore; a message starts with its type
// as the host's long.
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <vector>

#include "compiler/opcode.h"
#include "runtime/ops/io.h"
#include "runtime/ops/system.h"
#include "runtime/pp.h"
#include "support/diag.h"

namespace zarn {

namespace {

// The argument of semctl, as the host declares it nowhere.
union semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

constexpr STRLEN message_type_size = sizeof(long);

int int_of(SV* sv) { return static_cast<int>(SvIV(sv)); }

// The key operand: IPC_PRIVATE is 0, others may use all 32 bits.
key_t key_of(SV* sv) { return static_cast<key_t>(static_cast<long long>(SvNV(sv))); }

// The …get result: the identifier, or undefined.
OP* push_id(int id) { return pp_push(stack_sp, id < 0 ? &sv_undef : io_targ_int(id)); }

OP* push_done(bool ok) { return pp_push(stack_sp, ok ? io_targ_int(1) : &sv_no); }

// How a …ctl command treats its argument.
enum class CtlArg { integer, fill, check };

CtlArg ctl_arg_kind(int cmd)
{
    switch (cmd) {
    case IPC_STAT:
    case GETALL: return CtlArg::fill;
    case IPC_SET:
    case SETALL: return CtlArg::check;
    default: return CtlArg::integer;
    }
}

// The buffer of a buffer command: the argument made (fill) or found
// (check) to be `size` bytes; null when the command takes an integer.
char* ctl_buffer(SV* arg, int cmd, STRLEN size)
{
    switch (ctl_arg_kind(cmd)) {
    case CtlArg::fill: return sized_buffer(arg, size);
    case CtlArg::check: {
        // The call only reads a setting buffer: a constant will do.
        STRLEN len;
        char* buf = SvPV(arg, len);
        if (len != size)
            croak("Bad arg length for %s, is %d, should be %d", op_desc[op->op_type],
                  static_cast<int>(len), static_cast<int>(size));
        return buf;
    }
    case CtlArg::integer: break;
    }
    return nullptr;
}

// After a successful fill command, the argument's set magic.
void ctl_done(SV* arg, int cmd, long long rc)
{
    if (rc >= 0 && ctl_arg_kind(cmd) == CtlArg::fill)
        pp_set_magic(arg);
}

// The size of a shared memory segment, or -1.
long long segment_size(int id)
{
    struct shmid_ds ds;
    return shmctl(id, IPC_STAT, &ds) < 0 ? -1 : static_cast<long long>(ds.shm_segsz);
}

// shmread and shmwrite: operands id, variable, position, size.
OP* shm_io(bool reading)
{
    ListOperands a = list_operands();
    int id = int_of(a.arg[0]);
    SV* var = a.arg[1];
    long long pos = static_cast<long long>(SvNV(a.arg[2]));
    long long size = static_cast<long long>(SvNV(a.arg[3]));
    errno = 0;
    long long segsz = segment_size(id);
    if (segsz < 0)
        return push_done(false);
    if (pos < 0 || size < 0 || pos + size > segsz) {
        errno = EFAULT;
        return push_done(false);
    }
    void* shm = shmat(id, nullptr, reading ? SHM_RDONLY : 0);
    if (shm == reinterpret_cast<void*>(-1))
        return push_done(false);
    char* at = static_cast<char*>(shm) + pos;
    if (reading) {
        char* buf = sized_buffer(var, static_cast<STRLEN>(size));
        std::memcpy(buf, at, static_cast<size_t>(size));
        buffer_filled(var, static_cast<STRLEN>(size));
        if (tainting) {
            tainted = true;   // another process wrote it
            SvTAINT(var);
        }
    } else {
        STRLEN len;
        const char* text = SvPV(var, len);
        size_t n = len < static_cast<STRLEN>(size) ? len : static_cast<size_t>(size);
        std::memcpy(at, text, n);
        std::memset(at + n, 0, static_cast<size_t>(size) - n);
    }
    return push_done(shmdt(shm) == 0);
}

} // namespace

OP* pp_msgget()
{
    ListOperands a = list_operands();
    errno = 0;
    return push_id(msgget(key_of(a.arg[0]), int_of(a.arg[1])));
}

OP* pp_semget()
{
    ListOperands a = list_operands();
    errno = 0;
    return push_id(semget(key_of(a.arg[0]), int_of(a.arg[1]), int_of(a.arg[2])));
}

OP* pp_shmget()
{
    ListOperands a = list_operands();
    errno = 0;
    NV size = SvNV(a.arg[1]);
    if (!(size >= 0)) {
        errno = EINVAL;
        return push_id(-1);
    }
    return push_id(shmget(key_of(a.arg[0]), static_cast<size_t>(size), int_of(a.arg[2])));
}

// msgctl and shmctl: operands id, command, argument; the buffer commands
// take the host's structure Ds.
template <typename Ds>
OP* queue_or_segment_ctl(int (*call)(int, int, Ds*))
{
    ListOperands a = list_operands();
    int id = int_of(a.arg[0]), cmd = int_of(a.arg[1]);
    SV* arg = a.arg[2];
    errno = 0;
    char* buf = ctl_buffer(arg, cmd, sizeof(Ds));
    long long rc = call(id, cmd, reinterpret_cast<Ds*>(buf));
    ctl_done(arg, cmd, rc);
    return push_true_result(rc);
}

OP* pp_msgctl() { return queue_or_segment_ctl<struct msqid_ds>(msgctl); }
OP* pp_shmctl() { return queue_or_segment_ctl<struct shmid_ds>(shmctl); }

OP* pp_semctl()
{
    ListOperands a = list_operands();
    int id = int_of(a.arg[0]), semnum = int_of(a.arg[1]), cmd = int_of(a.arg[2]);
    SV* arg = a.arg[3];
    errno = 0;
    STRLEN size = sizeof(struct semid_ds);
    if (cmd == GETALL || cmd == SETALL) {
        // One value per semaphore: the count comes from the set itself.
        struct semid_ds ds;
        semun probe;
        probe.buf = &ds;
        if (semctl(id, 0, IPC_STAT, probe) < 0)
            return push_true_result(-1);
        size = static_cast<STRLEN>(ds.sem_nsems * sizeof(unsigned short));
    }
    char* buf = ctl_buffer(arg, cmd, size);
    semun u;
    if (buf)
        u.buf = reinterpret_cast<struct semid_ds*>(buf);   // the array shares the word
    else
        u.val = int_of(arg);
    long long rc = semctl(id, semnum, cmd, u);
    ctl_done(arg, cmd, rc);
    return push_true_result(rc);
}

OP* pp_msgsnd()
{
    ListOperands a = list_operands();
    int id = int_of(a.arg[0]);
    STRLEN len;
    const char* msg = SvPV(a.arg[1], len);
    int flags = int_of(a.arg[2]);
    if (len < message_type_size)
        croak("Arg too short for msgsnd");
    errno = 0;
    return push_done(msgsnd(id, msg, len - message_type_size, flags) == 0);
}

OP* pp_msgrcv()
{
    ListOperands a = list_operands();
    int id = int_of(a.arg[0]);
    SV* target = a.arg[1];
    NV size_nv = SvNV(a.arg[2]);
    long type = static_cast<long>(SvNV(a.arg[3]));
    int flags = int_of(a.arg[4]);
    if (SvREADONLY(target))
        croak("Can't msgrcv to readonly var");
    errno = 0;
    if (!(size_nv >= 0) || size_nv > INT_MAX) {
        errno = EINVAL;
        return push_done(false);
    }
    size_t size = static_cast<size_t>(size_nv);
    char* buf = sized_buffer(target, static_cast<STRLEN>(size + message_type_size));
    ssize_t got = msgrcv(id, buf, size, type, flags);
    buffer_filled(target, got < 0 ? 0 : static_cast<STRLEN>(got + message_type_size));
    return push_done(got >= 0);
}

OP* pp_semop()
{
    ListOperands a = list_operands();
    int id = int_of(a.arg[0]);
    STRLEN len;
    const char* ops = SvPV(a.arg[1], len);
    errno = 0;
    if (len == 0 || len % sizeof(struct sembuf) != 0) {
        errno = EINVAL;
        return push_done(false);
    }
    // Copied out: the string's bytes need not be aligned for the structure.
    std::vector<struct sembuf> list(len / sizeof(struct sembuf));
    std::memcpy(list.data(), ops, len);
    return push_done(semop(id, list.data(), list.size()) == 0);
}

OP* pp_shmread() { return shm_io(true); }
OP* pp_shmwrite() { return shm_io(false); }

} // namespace zarn
