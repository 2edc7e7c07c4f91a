/* The native part of GDBM_File (lib/GDBM_File.zu): GNU dbm databases,
 * opened by number.  The module keeps the open databases in a table of
 * its own and hands the script an index into it, so that no number a
 * program makes up can reach memory: a closed or unknown index croaks.
 * Keys and values are byte strings, NULs included. */
#include <errno.h>
#include <fcntl.h>
#include <gdbm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zarn/zarn.h"
#include "../ext.h"

#define GDBM_FILE_VERSION "1.00"

static void need_items(XsArgs a, I32 n, const char* usage)
{
    if (a.items != n)
        Zarn_croak("Usage: GDBM_File::%s", usage);
}

/* ---- the table of open databases ---- */

typedef struct {
    GDBM_FILE db;   /* null: a free slot */
    int writable;
} Database;

static Database* databases;
static I32 database_count;

static I32 add_database(GDBM_FILE db, int writable)
{
    I32 i = 0;
    while (i < database_count && databases[i].db)
        i++;
    if (i == database_count) {
        Database* grown = realloc(databases, (size_t)(database_count + 8) * sizeof *grown);
        if (!grown)
            Zarn_croak("GDBM_File: out of memory");
        memset(grown + database_count, 0, 8 * sizeof *grown);
        databases = grown;
        database_count += 8;
    }
    databases[i].db = db;
    databases[i].writable = writable;
    return i;
}

static Database* database_of(SV* handle)
{
    I32 i = SvOK(handle) ? SvIV(handle) : -1;
    if (i < 0 || i >= database_count || !databases[i].db)
        Zarn_croak("GDBM_File: the database is not open");
    return &databases[i];
}

/* After a failed call: a database left inconsistent (by a writer killed
 * in the middle of an update) is rebuilt from what it still holds, when
 * it is open for writing; true when the call is worth repeating.  Any
 * other failure but a missing key croaks: it is never an empty answer. */
static int recovered_after_failure(Database* d)
{
    /* the database's own last error: the global one may be another's */
    int err = gdbm_last_errno(d->db);
    if (!gdbm_needs_recovery(d->db) && (err == GDBM_ITEM_NOT_FOUND || err == GDBM_NO_ERROR))
        return 0;
    if (d->writable && gdbm_needs_recovery(d->db) && gdbm_recover(d->db, NULL, 0) == 0)
        return 1;
    char text[256];
    snprintf(text, sizeof text, "%s", gdbm_db_strerror(d->db));
    gdbm_clear_error(d->db);
    Zarn_croak("GDBM_File: %s", text);
    return 0;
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
    XsArgs a = xs_args();
    need_items(a, 3, "db_open(file, flags, mode)");
    STRLEN len;
    const char* file = SvPV(xs_arg(a, 0), &len);
    IV flags = SvIV(xs_arg(a, 1));
    int mode = SvOK(xs_arg(a, 2)) ? (int)SvIV(xs_arg(a, 2)) : 0666;
    int how = (flags & O_ACCMODE) == O_RDONLY ? GDBM_READER
              : (flags & O_TRUNC)             ? GDBM_NEWDB
              : (flags & O_CREAT)             ? GDBM_WRCREAT
                                              : GDBM_WRITER;
    if (how != GDBM_READER && mode == 0)
        mode = 0666;
    errno = 0;
    GDBM_FILE db = gdbm_open(file, 0, how | GDBM_CLOEXEC | GDBM_XVERIFY, mode, NULL);
    if (!db) {
        set_errno_from_gdbm();
        xs_return_one(a, &Zarn_sv_undef);
        return;
    }
    /* A free-space list a killed writer left half written is found here;
     * the rest when a call meets it (recovered_after_failure). */
    if (how != GDBM_READER && gdbm_avail_verify(db) != 0 && gdbm_recover(db, NULL, GDBM_RCVR_FORCE) != 0) {
        gdbm_close(db);
        errno = EINVAL;
        xs_return_one(a, &Zarn_sv_undef);
        return;
    }
    xs_return_one(a, Zarn_sv_2mortal(Zarn_newSViv(add_database(db, how != GDBM_READER))));
}

/* GDBM_File::db_close(DB) */
static void xs_close(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    need_items(a, 1, "db_close(db)");
    Database* d = database_of(xs_arg(a, 0));
    GDBM_FILE db = d->db;
    d->db = NULL;
    xs_return_one(a, gdbm_close(db) == 0 ? &Zarn_sv_yes : &Zarn_sv_no);
}

/* GDBM_File::db_fetch(DB, KEY): the value, or undef. */
static void xs_fetch(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    need_items(a, 2, "db_fetch(db, key)");
    Database* d = database_of(xs_arg(a, 0));
    datum value = gdbm_fetch(d->db, datum_of(xs_arg(a, 1)));
    if (!value.dptr && recovered_after_failure(d))
        value = gdbm_fetch(d->db, datum_of(xs_arg(a, 1)));
    xs_return_one(a, string_of(value));
}

/* GDBM_File::db_store(DB, KEY, VALUE): replaces any value the key had. */
static void xs_store(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    need_items(a, 3, "db_store(db, key, value)");
    Database* d = database_of(xs_arg(a, 0));
    if (!d->writable)
        Zarn_croak("GDBM_File: can't store: the database is open for reading only");
    if (gdbm_store(d->db, datum_of(xs_arg(a, 1)), datum_of(xs_arg(a, 2)), GDBM_REPLACE) != 0
        && (!recovered_after_failure(d)
            || gdbm_store(d->db, datum_of(xs_arg(a, 1)), datum_of(xs_arg(a, 2)), GDBM_REPLACE) != 0))
        Zarn_croak("GDBM_File: can't store: %s", gdbm_db_strerror(d->db));
    xs_return_one(a, &Zarn_sv_yes);
}

/* GDBM_File::db_delete(DB, KEY): true when the key was there. */
static void xs_delete(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    need_items(a, 2, "db_delete(db, key)");
    Database* d = database_of(xs_arg(a, 0));
    if (!d->writable)
        Zarn_croak("GDBM_File: can't delete: the database is open for reading only");
    int r = gdbm_delete(d->db, datum_of(xs_arg(a, 1)));
    if (r != 0 && recovered_after_failure(d))
        r = gdbm_delete(d->db, datum_of(xs_arg(a, 1)));
    xs_return_one(a, r == 0 ? &Zarn_sv_yes : &Zarn_sv_no);
}

/* GDBM_File::db_exists(DB, KEY) */
static void xs_exists(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    need_items(a, 2, "db_exists(db, key)");
    Database* d = database_of(xs_arg(a, 0));
    int found = gdbm_exists(d->db, datum_of(xs_arg(a, 1)));
    if (!found && recovered_after_failure(d))
        found = gdbm_exists(d->db, datum_of(xs_arg(a, 1)));
    xs_return_one(a, found ? &Zarn_sv_yes : &Zarn_sv_no);
}

/* GDBM_File::db_firstkey(DB), GDBM_File::db_nextkey(DB, KEY): the keys
 * in the database's order; undef after the last. */
static void xs_firstkey(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    need_items(a, 1, "db_firstkey(db)");
    Database* d = database_of(xs_arg(a, 0));
    datum key = gdbm_firstkey(d->db);
    if (!key.dptr && recovered_after_failure(d))
        key = gdbm_firstkey(d->db);
    xs_return_one(a, string_of(key));
}

static void xs_nextkey(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    need_items(a, 2, "db_nextkey(db, key)");
    Database* d = database_of(xs_arg(a, 0));
    datum key = gdbm_nextkey(d->db, datum_of(xs_arg(a, 1)));
    if (!key.dptr && recovered_after_failure(d))
        key = gdbm_nextkey(d->db, datum_of(xs_arg(a, 1)));
    xs_return_one(a, string_of(key));
}

/* GDBM_File::db_sync(DB): writes everything out to the disk. */
static void xs_sync(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    need_items(a, 1, "db_sync(db)");
    xs_return_one(a, gdbm_sync(database_of(xs_arg(a, 0))->db) == 0 ? &Zarn_sv_yes : &Zarn_sv_no);
}

/* GDBM_File::db_error(): the text of the last gdbm error. */
static void xs_error(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_return_one(a, Zarn_sv_2mortal(Zarn_newSVpv(gdbm_strerror(gdbm_errno), 0)));
}

void boot_GDBM_File(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    SV* version = a.items > 1 ? xs_arg(a, 1) : zarn_get_sv("GDBM_File::VERSION", 0);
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
    xs_return_one(a, &Zarn_sv_yes);
}
