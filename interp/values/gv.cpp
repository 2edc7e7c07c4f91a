// Globs, stashes and symbol lookup.  A stash is a named HV of globs; a
// nested package is the entry "Name::" whose glob's hash is its stash, and
// main:: contains itself.
#include "values/gv.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "state/ops.h"
#include "state/state.h"
#include "support/callflags.h"
#include "values/av.h"
#include "values/hv.h"
#include "values/magic.h"

namespace zarn {

// ---- slot records ----

GP* gp_ref(GP* gp)
{
    // Each reference taken here must be matched by one gp_free on the glob that receives the
    // record. Null passes through untouched.
    if (gp)
        gp->gp_refcount++;
    return gp;
}

// Drops this glob's hold on its slot record, and releases the record's contents when the last
// holder lets go. A null glob or one without a record is ignored.
void gp_free(GV* gv)
{
    GP* gp;
    if (!gv || !(gp = GvGP(gv)))
        return;
    if (gp->gp_refcount == 0) {
        warn("Attempt to free unreferenced glob pointers");
        return;
    }
    // The glob is cleared before anything is released, so code run by the frees below finds it
    // without a record, and a second gp_free on it does nothing.
    GvGP(gv) = nullptr;
    // The glob stops naming its subroutine: method caches may hold it
    // (without a count), so they must not be trusted any more.
    if (gp->gp_code && !gp->gp_code_generation)
        sub_generation++;
    // Other globs still share the record. If it named this glob as its effective one, that pointer
    // is cleared, since the glob may be about to go away.
    if (--gp->gp_refcount > 0) {
        if (gp->gp_effective == gv)
            gp->gp_effective = nullptr;
        return;
    }
    // Detach every slot before releasing any: a DESTROY run from here must
    // not see a half-freed record.
    SV* scalar = gp->gp_scalar;
    AV* array = gp->gp_array;
    HV* hash = gp->gp_hash;
    IO* handle = gp->gp_handle;
    // A nonzero generation marks a cached method that gv_fetchmeth stored without taking a count,
    // so freeing it here would release a subroutine that another glob owns.
    CV* code = gp->gp_code_generation ? nullptr : gp->gp_code;
    CV* format = gp->gp_format;
    safefree(gp);
    sv_free(scalar);
    sv_free(array);
    sv_free(hash);
    sv_free(handle);
    sv_free(code);
    sv_free(format);
}

// Turns an SV into a glob with a fresh record. The name is copied, so callers may pass a temporary
// buffer, but stash is stored without taking a count. A zero multi leaves the glob open to the
// used-only-once report of gv_check.
void gv_init(GV* gv, HV* stash, const char* name, STRLEN len, int multi)
{
    sv_upgrade(gv, SVt_PVGV);
    // The old string buffer is freed only when SvLEN is nonzero. The value flags are then cleared
    // with it, because a glob no longer has the string or number they described.
    if (SvLEN(gv))
        safefree(SvPVX(gv));
    SvPVX(gv) = nullptr;
    SvCUR(gv) = 0;
    SvLEN(gv) = 0;
    SvFLAGS_off(gv, SVF_STR_OK | SVF_PRIV_STR | SVF_INT_OK | SVF_PRIV_INT | SVF_NUM_OK | SVF_PRIV_NUM);

    GP* gp = Newz<GP>(1);
    gp->gp_refcount = 1;
    gp->gp_scalar = newSV(0);
    // The line and file of the current statement are kept for gv_check, which reports the place
    // where the name first appeared.
    if (curcop) {
        gp->gp_first_line = curcop->cop_line;
        gp->gp_first_file = curcop->cop_filegv;
    }
    gp->gp_effective = gv;
    GvGP(gv) = gp;
    sv_magic(gv, gv, '*', name, static_cast<I32>(len));
    GvSTASH(gv) = stash;
    GvNAME(gv) = savepvn(name, len);
    GvNAMELEN(gv) = static_cast<I32>(len);
    GvFLAGS(gv) = multi ? GV_MULTI : 0;
}

// Fills the array slot only if it is empty, so existing contents survive. The same glob is
// returned to let calls be nested, as gv_fetchfile does; anything but a glob croaks.
GV* gv_AVadd(GV* gv)
{
    if (!gv || SvTYPE(gv) != SVt_PVGV)
        croak("Bad symbol for array");
    if (!GvAV(gv))
        GvAV(gv) = newAV();
    return gv;
}

GV* gv_HVadd(GV* gv)
{
    if (!gv || SvTYPE(gv) != SVt_PVGV)
        croak("Bad symbol for hash");
    if (!GvHV(gv))
        GvHV(gv) = newHV();
    return gv;
}

GV* gv_IOadd(GV* gv)
{
    if (!gv || SvTYPE(gv) != SVt_PVGV)
        croak("Bad symbol for filehandle");
    if (!GvIOp(gv))
        GvIOp(gv) = newIO();
    return gv;
}

IO* newIO()
{
    IO* io = static_cast<IO*>(newSV(0));
    sv_upgrade(io, SVt_PVIO);
    // An object, but not counted in sv_objcount.
    SvFLAGS_on(io, SVF_OBJECT);
    // The trailing "::" makes gv_fetchpv return the package's own glob, whose hash is the stash.
    // The handle takes a counted reference to that stash.
    GV* iogv = gv_fetchpv("FileHandle::", GV_ADD, SVt_PVHV);
    SvSTASH(io) = static_cast<HV*>(sv_newref(GvHV(iogv)));
    return io;
}

// Creates the slot the caller asked for.
static void gv_add_slot(GV* gv, I32 sv_type)
{
    switch (sv_type) {
    case SVt_PVIO:
        (void)GvIOn(gv);
        break;
    case SVt_PVAV:
        (void)GvAVn(gv);
        break;
    case SVt_PVHV:
        (void)GvHVn(gv);
        break;
    // Scalars need no work here because gv_init has already made one; code and format slots are
    // left empty.
    default:
        break;
    }
}

// Names that live in main whatever the current package.
static bool gv_forced_into_main(const char* name, STRLEN len)
{
    static const char* const names[] = {"STDIN", "STDOUT", "STDERR", "SIG", "INC",
                                        "ENV",   "ARGV",   "ARGVOUT", "_"};
    for (const char* n : names) {
        // Both length and bytes must match, so "INC" is forced into main but "INCLUDE" stays in
        // the current package.
        if (std::strlen(n) == len && std::memcmp(n, name, len) == 0)
            return true;
    }
    return false;
}

static inline bool is_idfirst(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

// Under `use strict vars` at compile time: may `name` be used without a
// package?  Returns false when the stash is to be treated as unknown.
static bool gv_strict_vars_ok(HV* stash, const char* name, STRLEN len, I32 sv_type)
{
    SV** gvp = hv_fetch(stash, name, static_cast<I32>(len), 0);
    // A name never seen in this package is refused at once. One that exists still needs the import
    // flag for the kind of variable being asked for, checked next.
    if (!gvp || *gvp == &sv_undef || SvTYPE(*gvp) != SVt_PVGV)
        return false;
    GV* gv = static_cast<GV*>(*gvp);
    char sigil = 0;
    if (sv_type == SVt_PV && !(GvFLAGS(gv) & GV_IMPORTED_SCALAR))
        sigil = '$';
    else if (sv_type == SVt_PVAV && !(GvFLAGS(gv) & GV_IMPORTED_ARRAY))
        sigil = '@';
    else if (sv_type == SVt_PVHV && !(GvFLAGS(gv) & GV_IMPORTED_HASH))
        sigil = '%';
    // Either the matching import flag is set or sv_type is not a scalar, array or hash, so there
    // is nothing to complain about.
    if (!sigil)
        return true;
    warn("Variable \"%c%s\" is not imported", sigil, name);
    if (GvCV(gv))
        warn("(Did you mean &%s instead?)\n", name);
    return false;
}

// Returns the stash behind a "Name::" glob, making it if needed. Here nambeg with prefixlen gives
// the full package name, while seg is only the last part: for "A::B::c" the second call gets
// "A::B" and "B".
static HV* gv_nested_stash(GV* gv, HV* stash, const char* nambeg, STRLEN prefixlen,
                           const char* seg, STRLEN seglen)
{
    if (!GvHV(gv)) {
        // main:: holds main itself.
        if (stash == defstash && seglen == 4 && std::memcmp(seg, "main", 4) == 0)
            GvHV(gv) = static_cast<HV*>(sv_newref(defstash));
        else
            GvHV(gv) = newHV();
    }
    HV* nested = GvHV(gv);
    // A stash that already has a name keeps it, so reaching a package through an alias does not
    // rename it.
    if (!HvNAME(nested))
        HvNAME(nested) = savepvn(nambeg, prefixlen);
    return nested;
}

// The "main::" glob of defstash.
static GV* gv_main_glob()
{
    // Fetching with lval set creates the entry when it is absent, so gvp can be used directly; a
    // fresh entry is not yet a glob and is initialised below.
    SV** gvp = hv_fetch(defstash, "main::", 6, 1);
    GV* gv = static_cast<GV*>(*gvp);
    if (SvTYPE(gv) != SVt_PVGV)
        gv_init(gv, defstash, "main::", 6, 1);
    if (!GvHV(gv))
        GvHV(gv) = static_cast<HV*>(sv_newref(defstash));
    return gv;
}

// Initial state of the names the interpreter gives a meaning.
static void gv_magicalize(GV* gv, const char* name, STRLEN len, const char* nambeg, I32 add,
                          I32 sv_type)
{
    bool single = len == 1;
    bool readonly = false;
    // Dispatches on the first byte. Word-like names do their own set-up and return; punctuation
    // and digit names that break out of the switch receive type 0 magic on their scalar, named
    // after the variable.
    switch (*name) {
    case 'A':
        if (len == 4 && std::memcmp(name, "ARGV", 4) == 0)
            IoFLAGS(GvIOn(gv)) |= IO_ARGV_ITER | IO_ARGV_START;
        return;
    case 'a':
    case 'b':
        if (single)
            GvMULTI_on(gv);
        return;
    case 'E':
        // Only the first six bytes are compared, so EXPORT_OK and EXPORT_TAGS are also exempt from
        // the used-only-once report.
        if (len >= 6 && std::memcmp(name, "EXPORT", 6) == 0)
            GvMULTI_on(gv);
        return;
    case 'I':
        if (len == 3 && std::memcmp(name, "ISA", 3) == 0) {
            AV* av = GvAVn(gv);
            GvMULTI_on(gv);
            // The 'I' magic lets changes to @ISA be noticed. The array functions call mg_set after
            // a change, and av_clear relies on it to invalidate the method caches.
            sv_magic(av, gv, 'I', nullptr, 0);
            // The default bases are supplied only if the array is still empty. The test is on
            // nambeg, so the name must be spelled in full to qualify.
            if ((add & GV_ADDMULTI) && std::strcmp(nambeg, "AnyDBM_File::ISA") == 0 &&
                AvFILLp(av) == -1) {
                static const char* const dbms[] = {"NDBM_File", "DB_File", "GDBM_File",
                                                   "SDBM_File", "ODBM_File"};
                for (const char* pname : dbms) {
                    av_push(av, newSVpv(pname, 0));
                    gv_stashpv(pname, 1);
                }
            }
        }
        return;
    case 'O':
        if (len == 8 && std::memcmp(name, "OVERLOAD", 8) == 0) {
            HV* hv = GvHVn(gv);
            GvMULTI_on(gv);
            sv_magic(hv, gv, 'A', nullptr, 0);
        }
        return;
    case 'S':
        if (len == 3 && std::memcmp(name, "SIG", 3) == 0) {
            siggv = gv;
            GvMULTI_on(gv);
            hv_magic(GvHVn(gv), gv, 'S');
            // The old stack is released before it is replaced. Both ownership flags are cleared
            // before the array grows, so it neither counts nor frees what it holds. Extending to
            // 30 reserves slots 0 to 30, and av_fill then leaves slot 0 in use.
            sv_free(signalstack);
            signalstack = newAV();
            AvFLAGS(signalstack) &= ~(AV_OWNS | AV_CAN_OWN);
            av_extend(signalstack, 30);
            av_fill(signalstack, 0);
        }
        return;
    case '&':
    case '`':
    case '\'':
        if (!single)
            return;
        if (*name == '&')
            ampergv = gv;
        else if (*name == '`')
            leftgv = gv;
        else
            rightgv = gv;
        // Records that the program mentions one of the three match variables; nothing in this
        // function resets it.
        sawampersand = true;
        readonly = true;
        break;
    case '+':
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        readonly = true;
        break;
    case ':':
        if (!single)
            return;
        sv_setpv(GvSV(gv), chopset);
        break;
    case '#':
    case '*':
        if (!single)
            return;
        if (dowarn && sv_type == SVt_PV)
            warn("Use of $%s is deprecated", name);
        break;
    case '\001': case '\004': case '\005': case '\006': case '\010': case '\t':
    case '\017': case '\020': case '\024': case '\027':
    case '!': case '%': case '(': case ')': case ',': case '-': case '.': case '/':
    case '<': case '=': case '>': case '?': case '[': case '\\': case '^': case '|': case '~':
        if (!single)
            return;
        break;
    case '\014':
        if (single) {
            sv_setpv(GvSV(gv), "\f");
            // The global points at this scalar itself, so later assignments to the variable are
            // seen through it.
            formfeed = GvSV(gv);
        }
        return;
    case ';':
        if (single)
            sv_setpv(GvSV(gv), "\034");
        return;
    case ']':
        if (single) {
            SV* sv = GvSV(gv);
            // The scalar is upgraded before the string is stored, so that its body has room for a
            // numeric value as well.
            sv_upgrade(sv, SVt_PVNV);
            sv_setpv(sv, patchlevel);
        }
        return;
    default:
        return;
    }
    // Magic first: a read-only scalar would refuse it at run time.
    sv_magic(GvSV(gv), gv, 0, name, static_cast<I32>(len));
    if (readonly)
        SvFLAGS_on(GvSV(gv), SVF_READONLY);
}

// Finds the glob for a possibly qualified name, creating it when add is nonzero. It first walks
// the package prefix, then picks a default package if there was none, and last looks up the final
// part. With add zero, a missing package or name gives null.
GV* gv_fetchpv(const char* nambeg, I32 add, I32 sv_type)
{
    if (!defstash)
        return nullptr;   // no symbol table yet (or any more)
    const char* name = nambeg;
    // A leading '*' is skipped only before a letter, so the name "*" by itself still means the
    // punctuation variable.
    if (*name == '*' && std::isalpha(static_cast<unsigned char>(name[1])))
        name++;
    const char* full = name;   // names made below are named from here
    HV* stash = nullptr;
    GV* gv = nullptr;

    // Package prefix: each "::", and each "'" followed by more, ends a segment.
    const char* namend = name;
    while (*namend) {
        bool colons = namend[0] == ':' && namend[1] == ':';
        // A quote at the very end is not a separator, which keeps the variable named by a single
        // quote reachable.
        bool quote = namend[0] == '\'' && namend[1];
        if (!colons && !quote) {
            namend++;
            continue;
        }
        // A leading "::" has an empty segment: it selects defstash and fetches nothing, so "::x"
        // is x in main.
        if (!stash)
            stash = defstash;
        if (!SvREFCNT(stash))
            return nullptr;
        STRLEN seglen = static_cast<STRLEN>(namend - name);
        if (seglen > 0) {
            std::string key(name, seglen);
            key += "::";
            SV** gvp = hv_fetch(stash, key.data(), static_cast<I32>(key.size()), add);
            if (!gvp || *gvp == &sv_undef)
                return nullptr;
            gv = static_cast<GV*>(*gvp);
            // The prefix runs from the start of the whole name. In "A::B::c" the second segment
            // has key "B::" and seglen 1, but prefixlen 4, which names the package "A::B".
            STRLEN prefixlen = static_cast<STRLEN>(namend - full);
            if (SvTYPE(gv) == SVt_PVGV)
                GvMULTI_on(gv);
            else if (!add)
                return nullptr;
            else
                gv_init(gv, stash, full, prefixlen, add & GV_ADDMULTI);
            stash = gv_nested_stash(gv, stash, full, prefixlen, name, seglen);
        }
        namend += colons ? 2 : 1;
        name = namend;
        // A name ending in "::" stands for the package, so its own glob is returned. A bare "::"
        // has had no segment and yields the glob of main.
        if (!*name)
            return gv ? gv : gv_main_glob();
    }
    STRLEN len = static_cast<STRLEN>(namend - name);

    if (!stash) {
        // Punctuation, digits and the special words belong to main. Other plain names use the
        // package being compiled or, at run time, the package of the current statement.
        if (!is_idfirst(*name) || gv_forced_into_main(name, len)) {
            stash = defstash;
        } else if (curcop == &compiling) {
            stash = curstash;
            // Strict checking covers variables only. Code, globs, formats and handles are exempt,
            // and so are the scalars $a and $b.
            if (add && (hints & HINT_STRICT_VARS) && sv_type != SVt_PVCV && sv_type != SVt_PVGV &&
                sv_type != SVt_PVFM && sv_type != SVt_PVIO &&
                !(len == 1 && sv_type == SVt_PV && (*name == 'a' || *name == 'b'))) {
                if (stash && !gv_strict_vars_ok(stash, name, len, sv_type))
                    stash = nullptr;
            }
        } else {
            stash = curcop ? curcop->cop_stash : defstash;
        }
    }

    if (!stash) {
        if (!add)
            return nullptr;
        // The error is counted, but lookup goes on in the current package so the caller still gets
        // a glob and compilation can continue.
        warn("Global symbol \"%s\" requires explicit package name", name);
        ++error_count;
        stash = curstash ? curstash : defstash;
    }
    if (!SvREFCNT(stash))
        return nullptr;   // being destroyed

    // An empty name is the one-byte key holding NUL.
    I32 klen = len ? static_cast<I32>(len) : 1;
    SV** gvp = hv_fetch(stash, name, klen, add);
    if (!gvp || *gvp == &sv_undef)
        return nullptr;
    gv = static_cast<GV*>(*gvp);
    if (SvTYPE(gv) == SVt_PVGV) {
        if (add) {
            // A second creating mention proves the name is no typo, so the mark that gv_check
            // looks for is set.
            GvMULTI_on(gv);
            gv_add_slot(gv, sv_type);
        }
        return gv;
    }

    if (add & GV_ADDWARN)
        warn("Had to create %s unexpectedly", nambeg);
    gv_init(gv, stash, name, len, add & GV_ADDMULTI);
    gv_add_slot(gv, sv_type);
    // Special set-up runs only when the glob is first made. It follows gv_init because it needs
    // the scalar slot and the record to exist.
    if (len)
        gv_magicalize(gv, name, len, nambeg, add, sv_type);
    return gv;
}

// The appended "::" asks gv_fetchpv for the package glob. Names are cut at 1200 bytes before the
// lookup; with create zero, an unknown package gives null.
HV* gv_stashpv(const char* name, I32 create)
{
    STRLEN len = std::strlen(name);
    if (len > 1200)
        len = 1200;
    std::string key(name, len);
    key += "::";
    GV* tmpgv = gv_fetchpv(key.c_str(), create, SVt_PVHV);
    if (!tmpgv)
        return nullptr;
    if (!GvHV(tmpgv))
        GvHV(tmpgv) = newHV();
    HV* stash = GvHV(tmpgv);
    if (!HvNAME(stash))
        HvNAME(stash) = savepv(name);
    return stash;
}

HV* gv_stashsv(SV* sv, I32 create)
{
    return gv_stashpv(SvPV_nolen(sv), create);
}

GV* gv_fetchfile(const char* name)
{
    // The leading "::" puts the entry in main whatever package is current, and "_<" keeps file
    // names apart from ordinary identifiers.
    std::string key = "::_<";
    key += name;
    GV* gv = gv_fetchpv(key.c_str(), GV_ADD, SVt_PVGV);
    if (!gv)
        return nullptr;
    sv_setpv(GvSV(gv), name);
    // Library files are exempt from the used-only-once report.
    if (*name == '/' && (std::strstr(name, "/lib/") || std::strstr(name, ".zu")))
        GvMULTI_on(gv);
    // Under the debugger the file's glob also gets an array and a hash, the latter with 'L' magic.
    if (zarndb)
        hv_magic(GvHVn(gv_AVadd(gv)), gv, 'L');
    return gv;
}

static void gv_write_name(SV* sv, GV* named, bool star)
{
    HV* hv = GvSTASH(named);
    sv_setpv(sv, star ? "*" : "");
    const char* pkg = HvNAME(hv);
    sv_catpv(sv, pkg ? pkg : "");
    sv_catpvn(sv, "::", 2);
    sv_catpvn(sv, GvNAME(named), GvNAMELEN(named));
}

void gv_fullname(SV* sv, GV* gv)
{
    if (!GvSTASH(gv))
        return;
    // The star is added only when the glob's own value is being written, that is, when sv and gv
    // are the same object.
    gv_write_name(sv, gv, sv == gv);
}

void gv_efullname(SV* sv, GV* gv)
{
    // An aliased glob is reported under the name of the glob its shared record calls effective;
    // without a record it is reported under its own name.
    GV* egv = GvGP(gv) ? GvEGVx(gv) : gv;
    if (!GvSTASH(egv))
        return;
    gv_write_name(sv, egv, sv == gv);
}

GV* newGVgen(const char* pack)
{
    std::string name = pack;
    name += "::_GEN_";
    // The counter advances on each call: with gensym at 7, package "Foo" gets "Foo::_GEN_7" and
    // the next call uses 8.
    name += std::to_string(static_cast<long>(gensym++));
    return gv_fetchpv(name.c_str(), GV_ADD, SVt_PVGV);
}

static void gv_check_stash(HV* stash, std::vector<HV*>& active)
{
    if (!HvARRAY(stash))
        return;
    // The vector holds just the packages on the current path, pushed on entry and popped on exit,
    // so it stops cycles without remembering finished packages.
    for (HV* h : active) {
        if (h == stash)
            return;   // a package aliased into itself
    }
    active.push_back(stash);
    for (I32 i = 0; i <= HvMAX(stash); i++) {
        for (HE* entry = HvARRAY(stash)[i]; entry; entry = entry->next) {
            GV* gv = static_cast<GV*>(entry->val);
            // A key ending in ':' is a nested package. Its stash is walked instead of being
            // reported, except defstash, which main contains as an entry of itself.
            if (entry->klen > 0 && entry->key[entry->klen - 1] == ':') {
                HV* hv;
                if (SvTYPE(gv) == SVt_PVGV && GvGP(gv) && (hv = GvHV(gv)) && HvNAME(hv) &&
                    hv != defstash)
                    gv_check_stash(hv, active);
                continue;
            }
            if (!std::isalpha(static_cast<unsigned char>(*entry->key)))
                continue;
            if (SvTYPE(gv) != SVt_PVGV || GvMULTI(gv) || !GvGP(gv))
                continue;
            GV* filegv = GvFILEGV(gv);
            // Names first seen in a file whose glob is marked are skipped; gv_fetchfile marks
            // library files this way.
            if (filegv && GvMULTI(filegv))
                continue;
            // The warning names the line and file where the name was seen;
            // the statement's own fields are put back afterwards.
            COP* cop = curcop ? curcop : &compiling;
            U16 oldline = cop->cop_line;
            GV* oldfile = cop->cop_filegv;
            cop->cop_line = GvLINE(gv);
            cop->cop_filegv = filegv;
            warn("Identifier \"%s::%s\" used only once: possible typo", HvNAME(stash), GvNAME(gv));
            cop->cop_line = oldline;
            cop->cop_filegv = oldfile;
        }
    }
    active.pop_back();
}

void gv_check(HV* stash)
{
    if (!stash)
        return;
    std::vector<HV*> active;
    gv_check_stash(stash, active);
}

// Turns a glob back into a plain value in place. The record, the '*' magic and the name copied by
// gv_init are released before the type bits are rewritten to SVt_PVMG.
void sv_unglob(SV* sv)
{
    GV* gv = static_cast<GV*>(sv);
    SvFLAGS_off(sv, SVF_FAKE);
    gp_free(gv);
    sv_unmagic(sv, '*');
    safefree(GvNAME(gv));
    GvNAME(gv) = nullptr;
    GvFLAGS(gv) &= ~GV_MULTI;
    sv->sv_flags = (sv->sv_flags & ~SVTYPEMASK) | SVt_PVMG;
}

// ---- method lookup with the per-glob cache ----

GV* gv_fetchmeth(HV* stash, const char* name, STRLEN len, I32 level)
{
    if (!stash)
        return nullptr;
    // The depth limit ends a search through an @ISA loop, which would otherwise recurse forever.
    if (level > 100)
        croak("Recursive inheritance detected");

    // The entry is created even if the package has no such method, because the cached result of an
    // inherited lookup is stored in its glob.
    SV** gvp = hv_fetch(stash, name, static_cast<I32>(len), 1);
    GV* topgv = static_cast<GV*>(*gvp);
    if (SvTYPE(topgv) != SVt_PVGV)
        gv_init(topgv, stash, name, len, 1);

    if (GvCV(topgv)) {
        // Generation 0 means a real definition, which always wins. A cached one is valid only
        // while its number has not fallen behind sub_generation: an entry stored at 5 is dropped
        // once the counter reaches 6.
        if (!GvCVGEN(topgv) || GvCVGEN(topgv) >= sub_generation)
            return topgv;
        GvCV(topgv) = nullptr;   // stale cache
        GvCVGEN(topgv) = 0;
    }

    SV** isagvp = hv_fetch(stash, "ISA", 3, 0);
    if (isagvp && *isagvp != &sv_undef && SvTYPE(*isagvp) == SVt_PVGV && GvGP(static_cast<GV*>(*isagvp))) {
        AV* av = GvAV(static_cast<GV*>(*isagvp));
        if (av) {
            // Bases are tried in order, each searched to its full depth before the next, so the
            // first match from the left wins.
            for (I32 i = 0; i <= AvFILLp(av); i++) {
                SV* base = AvARRAY(av)[i];
                HV* basestash = gv_stashsv(base, 0);
                if (!basestash) {
                    if (dowarn)
                        warn("Can't locate package %s for @%s::ISA", SvPV_nolen(base), HvNAME(stash));
                    continue;
                }
                if (GV* gv = gv_fetchmeth(basestash, name, len, level + 1)) {
                    GvCV(topgv) = GvCV(gv);   // the cache holds no count
                    GvCVGEN(topgv) = sub_generation;
                    return gv;
                }
            }
        }
    }

    // UNIVERSAL is tried once, after the whole inheritance tree has failed. Passing level 1 keeps
    // that search from coming back here.
    if (level == 0) {
        if (HV* universal = gv_stashpv("UNIVERSAL", 0)) {
            if (GV* gv = gv_fetchmeth(universal, name, len, 1)) {
                GvCV(topgv) = GvCV(gv);
                GvCVGEN(topgv) = sub_generation;
                return gv;
            }
        }
    }
    return nullptr;
}

GV* gv_fetchmethod(HV* stash, const char* name)
{
    const char* nsplit = nullptr;
    for (const char* p = name; *p; p++) {
        if (*p == '\'')
            nsplit = p;
        else if (p[0] == ':' && p[1] == ':')
            nsplit = ++p;
    }
    const char* method = name;
    if (nsplit) {
        method = nsplit + 1;
        // For "Foo::bar" nsplit is at index 4, so the package ends at 3 and is "Foo"; with a quote
        // the package ends at the quote itself.
        const char* pkgend = (*nsplit == ':') ? nsplit - 1 : nsplit;
        std::string pkg(name, static_cast<size_t>(pkgend - name));
        if (pkg == "SUPER") {
            // SUPER is resolved from the package of the current statement, not from the stash
            // passed in.
            const char* cur = (curcop && curcop->cop_stash && HvNAME(curcop->cop_stash))
                                  ? HvNAME(curcop->cop_stash)
                                  : "main";
            pkg = std::string(cur) + "::SUPER";
        }
        stash = gv_stashpv(pkg.c_str(), 1);
    }
    STRLEN mlen = std::strlen(method);
    GV* gv = gv_fetchmeth(stash, method, mlen, 0);

    if (!gv && stash && HvNAME(stash)) {
        // A SUPER:: pseudo-package searches its real package's bases.
        const char* sname = HvNAME(stash);
        size_t slen = std::strlen(sname);
        if (slen > 6 && std::strcmp(sname + slen - 7, "::SUPER") == 0) {
            SV** isap = hv_fetch(stash, "ISA", 3, 0);
            bool has_isa = isap && *isap != &sv_undef && SvTYPE(*isap) == SVt_PVGV &&
                           GvGP(static_cast<GV*>(*isap)) && GvAV(static_cast<GV*>(*isap));
            if (!has_isa) {
                std::string real(sname, slen - 7);
                HV* basestash = gv_stashpv(real.c_str(), 0);
                SV** bisap = basestash ? hv_fetch(basestash, "ISA", 3, 0) : nullptr;
                if (bisap && *bisap != &sv_undef && SvTYPE(*bisap) == SVt_PVGV &&
                    GvGP(static_cast<GV*>(*bisap)) && GvAV(static_cast<GV*>(*bisap))) {
                    std::string isaname = std::string(sname) + "::ISA";
                    GV* isagv = gv_fetchpv(isaname.c_str(), GV_ADD, SVt_PVGV);
                    if (!isagv)
                        croak("Cannot create %s::ISA", sname);
                    AV* shared = GvAV(static_cast<GV*>(*bisap));
                    // The pseudo-package takes a counted share of the real package's @ISA array.
                    // Later changes to the bases are therefore seen by both, and the lookup can
                    // simply be repeated.
                    sv_free(GvAV(isagv));
                    GvAV(isagv) = static_cast<AV*>(sv_newref(shared));
                    gv = gv_fetchmeth(stash, method, mlen, 0);
                }
            }
        }
    }

    if (!gv) {
        // A missing import or unimport is not an error. The result is then sv_yes cast to a glob
        // pointer, so callers must compare against it before using any glob field.
        if (std::strcmp(method, "import") == 0 || std::strcmp(method, "unimport") == 0)
            return reinterpret_cast<GV*>(&sv_yes);
        // Stops here when AUTOLOAD itself was the method asked for, since the fallback below would
        // only repeat the failed search.
        if (std::strcmp(method, "AUTOLOAD") == 0)
            return nullptr;
        gv = gv_fetchmeth(stash, "AUTOLOAD", 8, 0);
        if (gv && GvCV(gv)) {
            // $AUTOLOAD of the package that defines AUTOLOAD.
            CV* cv = GvCV(gv);
            GV* cvgv = CvGV(cv) ? CvGV(cv) : gv;
            SV* varsv = GvSV(cvgv);
            std::string full = (stash && HvNAME(stash)) ? HvNAME(stash) : "";
            full += "::";
            full += method;
            // The variable receives the full name under the package where the search began, so an
            // inherited AUTOLOAD learns which class was used.
            sv_setpvn(varsv, full.data(), static_cast<STRLEN>(full.size()));
            if (tainting)
                sv_unmagic(varsv, 't');
        }
    }
    return gv;
}

} // namespace zarn
