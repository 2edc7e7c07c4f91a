/* The native part of GDBM_File (lib/GDBM_File.zu): GNU dbm databases,
 * opened by number.  The module keeps the open databases in a table of
 * its own and hands the script an index into it, so that no number a
 * program makes up can reach memory: a closed or unknown index croaks.
 * Keys and values are byte strings, NULs included. */
#include <errno.h>
#include <fcntl.h>
#include <gdbm.h>
#include <stdlib.h>
#include <string.h>

#include "zarn/zarn.h"

#define GDBM_FILE_VERSION "1.00"

typedef struct {
    I32 ax;     /* stack index of the mark */
    I32 items;
} Args;

static Args args_of(void)
{
    Args a;
    a.ax = *Zarn_markstack_ptr--;
    a.items = (I32)(Zarn_stack_sp - (Zarn_stack_base + a.ax));
    return a;
}

static SV* arg(Args a, I32 i) { return Zarn_stack_base[a.ax + 1 + i]; }

static void return_one(Args a, SV* sv)
{
    SV** sp = Zarn_stack_base + a.ax;
    if (Zarn_stack_max - sp < 1)
        sp = Zarn_stack_grow(sp, sp, 1);
    sp[1] = sv;
    Zarn_stack_sp = sp + 1;
}

static void need_items(Args a, I32 n, const char* usage)
{
    if (a.items != n)
        Zarn_croak("Usage: GDBM_File::%s", usage);
}

/* ---- the table of open databases ---- */

static GDBM_FILE* databases;
static I32 database_count;

static I32 add_database(GDBM_FILE db)
{
    for (I32 i = 0; i < database_count; i++)
        if (!databases[i]) {
            databases[i] = db;
            return i;
        }
    GDBM_FILE* grown = realloc(databases, (size_t)(database_count + 8) * sizeof *grown);
    if (!grown)
        Zarn_croak("GDBM_File: out of memory");
    memset(grown + database_count, 0, 8 * sizeof *grown);
    databases = grown;
    databases[database_count] = db;
    database_count += 8;
    return database_count - 8;
}

static GDBM_FILE database_of(SV* handle)
{
    I32 i = SvOK(handle) ? SvIV(handle) : -1;
    if (i < 0 || i >= database_count || !databases[i])
        Zarn_croak("GDBM_File: the database is not open");
    return databases[i];
}

static datum datum_of(SV* sv)
{
    STRLEN len;
    datum d;
    d.dptr = SvPV(sv, &len);
    d.dsize = (int)len;
    return d;
}

/* A mortal string of the datum, which is freed; undef for none. */
static SV* string_of(datum d)
{
    if (!d.dptr)
        return &Zarn_sv_undef;
    SV* sv = d.dsize ? Zarn_newSVpv(d.dptr, (STRLEN)d.dsize) : Zarn_newSVpv("", 0);
    free(d.dptr);
    return Zarn_sv_2mortal(sv);
}

/* errno for a failure that gdbm reported through its own code only. */
static void set_errno_from_gdbm(void)
{
    if (gdbm_errno == GDBM_CANT_BE_READER || gdbm_errno == GDBM_CANT_BE_WRITER)
        errno = EAGAIN;   /* another process holds the database locked */
    else if (!gdbm_syserr[gdbm_errno] || errno == 0)
        errno = gdbm_errno == GDBM_FILE_OPEN_ERROR ? ENOENT : EINVAL;
}

/* ---- the native subroutines ---- */

/* GDBM_File::db_open(FILE, FLAGS, MODE): the database's number, or undef
 * with $! set.  FLAGS are open(2) flags: read-only, read-write, with
 * O_CREAT created when missing, with O_TRUNC emptied. */
static void xs_open(CV* cv)
{
    (void)cv;
    Args a = args_of();
    need_items(a, 3, "db_open(file, flags, mode)");
    STRLEN len;
    const char* file = SvPV(arg(a, 0), &len);
    IV flags = SvIV(arg(a, 1));
    int mode = SvOK(arg(a, 2)) ? (int)SvIV(arg(a, 2)) : 0666;
    int how = (flags & O_ACCMODE) == O_RDONLY ? GDBM_READER
              : (flags & O_TRUNC)             ? GDBM_NEWDB
              : (flags & O_CREAT)             ? GDBM_WRCREAT
                                              : GDBM_WRITER;
    if (how != GDBM_READER && mode == 0)
        mode = 0666;
    errno = 0;
    GDBM_FILE db = gdbm_open(file, 0, how | GDBM_CLOEXEC, mode, NULL);
    if (!db && how != GDBM_READER && gdbm_errno == GDBM_NEED_RECOVERY) {
        /* left inconsistent by a writer that died: rebuilt in place */
        db = gdbm_open(file, 0, GDBM_WRITER | GDBM_CLOEXEC, mode, NULL);
        if (db && gdbm_recover(db, NULL, GDBM_RCVR_FORCE) != 0) {
            gdbm_close(db);
            db = NULL;
        }
    }
    if (!db) {
        set_errno_from_gdbm();
        return_one(a, &Zarn_sv_undef);
        return;
    }
    return_one(a, Zarn_sv_2mortal(Zarn_newSViv(add_database(db))));
}

/* GDBM_File::db_close(DB) */
static void xs_close(CV* cv)
{
    (void)cv;
    Args a = args_of();
    need_items(a, 1, "db_close(db)");
    GDBM_FILE db = database_of(arg(a, 0));
    databases[SvIV(arg(a, 0))] = NULL;
    return_one(a, gdbm_close(db) == 0 ? &Zarn_sv_yes : &Zarn_sv_no);
}

/* GDBM_File::db_fetch(DB, KEY): the value, or undef. */
static void xs_fetch(CV* cv)
{
    (void)cv;
    Args a = args_of();
    need_items(a, 2, "db_fetch(db, key)");
    return_one(a, string_of(gdbm_fetch(database_of(arg(a, 0)), datum_of(arg(a, 1)))));
}

/* GDBM_File::db_store(DB, KEY, VALUE): replaces any value the key had. */
static void xs_store(CV* cv)
{
    (void)cv;
    Args a = args_of();
    need_items(a, 3, "db_store(db, key, value)");
    GDBM_FILE db = database_of(arg(a, 0));
    if (gdbm_store(db, datum_of(arg(a, 1)), datum_of(arg(a, 2)), GDBM_REPLACE) != 0)
        Zarn_croak("GDBM_File: can't store: %s", gdbm_db_strerror(db));
    return_one(a, &Zarn_sv_yes);
}

/* GDBM_File::db_delete(DB, KEY): true when the key was there. */
static void xs_delete(CV* cv)
{
    (void)cv;
    Args a = args_of();
    need_items(a, 2, "db_delete(db, key)");
    return_one(a, gdbm_delete(database_of(arg(a, 0)), datum_of(arg(a, 1))) == 0 ? &Zarn_sv_yes
                                                                               : &Zarn_sv_no);
}

/* GDBM_File::db_exists(DB, KEY) */
static void xs_exists(CV* cv)
{
    (void)cv;
    Args a = args_of();
    need_items(a, 2, "db_exists(db, key)");
    return_one(a, gdbm_exists(database_of(arg(a, 0)), datum_of(arg(a, 1))) ? &Zarn_sv_yes
                                                                          : &Zarn_sv_no);
}

/* GDBM_File::db_firstkey(DB), GDBM_File::db_nextkey(DB, KEY): the keys
 * in the database's order; undef after the last. */
static void xs_firstkey(CV* cv)
{
    (void)cv;
    Args a = args_of();
    need_items(a, 1, "db_firstkey(db)");
    return_one(a, string_of(gdbm_firstkey(database_of(arg(a, 0)))));
}

static void xs_nextkey(CV* cv)
{
    (void)cv;
    Args a = args_of();
    need_items(a, 2, "db_nextkey(db, key)");
    return_one(a, string_of(gdbm_nextkey(database_of(arg(a, 0)), datum_of(arg(a, 1)))));
}

/* GDBM_File::db_sync(DB): writes everything out to the disk. */
static void xs_sync(CV* cv)
{
    (void)cv;
    Args a = args_of();
    need_items(a, 1, "db_sync(db)");
    return_one(a, gdbm_sync(database_of(arg(a, 0))) == 0 ? &Zarn_sv_yes : &Zarn_sv_no);
}

/* GDBM_File::db_error(): the text of the last gdbm error. */
static void xs_error(CV* cv)
{
    (void)cv;
    Args a = args_of();
    return_one(a, Zarn_sv_2mortal(Zarn_newSVpv(gdbm_strerror(gdbm_errno), 0)));
}

void boot_GDBM_File(CV* cv)
{
    (void)cv;
    Args a = args_of();
    SV* version = a.items > 1 ? arg(a, 1) : zarn_get_sv("GDBM_File::VERSION", 0);
    STRLEN len;
    if (version && (!SvOK(version) || strcmp(SvPV(version, &len), GDBM_FILE_VERSION) != 0))
        Zarn_croak("GDBM_File object version %s does not match GDBM_File.zu $VERSION %s",
                   GDBM_FILE_VERSION, SvOK(version) ? SvPV(version, &len) : "(undef)");
    const char* file = "GDBM_File.c";
    Zarn_newXS("GDBM_File::db_open", xs_open, file);
    Zarn_newXS("GDBM_File::db_close", xs_close, file);
    Zarn_newXS("GDBM_File::db_fetch", xs_fetch, file);
    Zarn_newXS("GDBM_File::db_store", xs_store, file);
    Zarn_newXS("GDBM_File::db_delete", xs_delete, file);
    Zarn_newXS("GDBM_File::db_exists", xs_exists, file);
    Zarn_newXS("GDBM_File::db_firstkey", xs_firstkey, file);
    Zarn_newXS("GDBM_File::db_nextkey", xs_nextkey, file);
    Zarn_newXS("GDBM_File::db_sync", xs_sync, file);
    Zarn_newXS("GDBM_File::db_error", xs_error, file);
    return_one(a, &Zarn_sv_yes);
}
