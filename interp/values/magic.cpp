// The special variables: what reading and assigning each one does, and the
// hooks of globs, %ENV, %OVERLOAD and the debugger's line hash.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "state/ops.h"
#include "state/state.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "values/av.h"
#include "values/magic.h"
#include "values/overload.h"
#include "values/regexp.h"
#include "values/sv_internal.h"

// Reading or assigning a special variable runs a hook that switches on the first byte of the name
// held in the magic record and moves the value between the scalar and interpreter state, the
// current match, a handle or the process itself. Other hooks alias globs, mirror hash elements
// into the process environment, bump the overload generation and switch the debugger's break
// flags. The hooks share their state through globals, so a value is computed afresh at each read
// instead of being kept in the scalar. A static initialiser enters the hook tables in magic_vtbls,
// indexed by magic type.
extern char** environ;

namespace zarn {

namespace {

// Null when no output glob is selected or the glob has no body, so callers test the result before
// they touch a handle field.
IO* default_io() { return defoutgv && GvGP(defoutgv) ? GvIOp(defoutgv) : nullptr; }
IO* last_read_io() { return last_in_gv && GvGP(last_in_gv) ? GvIOp(last_in_gv) : nullptr; }

// The text of group `n` of the last successful match, or null.
bool group_text(U32 n, char*& s, I32& len)
{
    // Everything about the last match hangs off curpm, which is null until there is one.
    if (!curpm || !curpm->op_pmregexp)
        return false;
    regexp* rx = curpm->op_pmregexp;
    // This bounds the index into group_start and group_end: with two groups, 0 to 2 are valid and
    // 3 is refused.
    if (n > rx->paren_count)
        return false;
    s = rx->group_start[n];
    char* e = rx->group_end[n];
    // A null or reversed pair means that the group took no part in the match. Equal pointers are a
    // real, empty capture and succeed with length 0.
    if (!s || !e || e < s)
        return false;
    len = static_cast<I32>(e - s);
    return true;
}

U32 group_of(const char* name)
{
    if (*name == '&')
        return 0;
    // The number is clamped, not truncated: where unsigned long has 64 bits, 4294967297 would
    // otherwise wrap to 1 and return the first group's text.
    unsigned long v = std::strtoul(name, nullptr, 10);
    return v > UINT_MAX ? UINT_MAX : static_cast<U32>(v);
}

// "%d" of the gid, then the supplementary groups from the last to the first.
void set_gid_list(SV* sv, int id)
{
    sv_setiv(sv, id);
    gid_t groups[32];
    // If getgroups fails it returns -1, the loop below does not run and the text is the id alone.
    // With id 100 and groups 4 and 24 the text is "100 24 4".
    int n = getgroups(32, groups);
    std::string text = std::to_string(id);
    while (n-- > 0)
        text += " " + std::to_string(static_cast<long>(groups[n]));
    sv_setpvn(sv, text.data(), text.size());
    // Both the number and the list are meaningful.
    SvIVX(sv) = id;
    SvNVX(sv) = id;
    SvFLAGS_on(sv, SVF_INT_OK | SVF_PRIV_INT | SVF_NUM_OK | SVF_PRIV_NUM);
}

// Taint checks come on when the ids no longer match (after an id change).
void recheck_ids()
{
    // A real uid of 0 does not turn tainting on here, and nothing here turns it off again once the
    // ids agree.
    if (uid && (euid != uid || egid != gid))
        tainting = true;
}

// $~ and $^: the name and the glob that write will use (not counted, as
// the handle's cached format globs never are).
void set_format_name(char*& slot, GV*& gv_slot, SV* sv)
{
    // The slot owns its copy of the name, so the old one is freed before it is replaced. The glob
    // is created if it does not exist yet, so a format may be named before it is defined.
    STRLEN len;
    const char* s = SvPV(sv, len);
    safefree(slot);
    slot = savepvn(s, len);
    gv_slot = gv_fetchpv(slot, GV_ADD, SVt_PVIO);
}

// Replaces an owned string setting. An undefined value leaves a null slot and length 0, which
// magic_get reports as undefined. The length is kept for separators, which may contain NUL bytes.
void set_text(char*& slot, STRLEN* lenp, SV* sv)
{
    safefree(slot);
    slot = nullptr;
    if (lenp)
        *lenp = 0;
    if (!SvOK(sv))
        return;
    STRLEN len;
    const char* s = SvPV(sv, len);
    slot = savepvn(s, len);
    if (lenp)
        *lenp = len;
}

// $0: the program name is written over the process's argument area.
void set_program_name(SV* sv)
{
    if (!origargv || !origargv[0])
        return;
    // The area is measured once, on the first assignment, because the strings it is measured from
    // are overwritten afterwards; origalen of 0 means not measured yet.
    if (!origalen) {
        char* s = origargv[0];
        char* end = s + std::strlen(s);
        // Only strings that directly follow one another count. If argv[0] is 4 bytes long and
        // argv[1] starts at offset 5 with 3 bytes, end is offset 8 and origalen becomes 8; the
        // byte at offset 8 is the last string's NUL.
        for (int i = 1; i < origargc && origargv[i] && origargv[i] == end + 1; ++i)
            end = origargv[i] + std::strlen(origargv[i]);
        if (environ && environ[0] == end + 1) {
            // The environment strings that follow are taken over too, once
            // the process works on a private copy of them.
            char** env = environ;
            // Setting and removing a dummy name gives my_setenv the occasion to move environ to
            // new storage. The old block is claimed only if the pointer really changed; otherwise
            // live variables would be overwritten.
            my_setenv("NoNeSuCh", "");
            my_setenv("NoNeSuCh", nullptr);
            if (environ != env)
                for (int i = 0; env[i] && env[i] == end + 1; ++i)
                    end = env[i] + std::strlen(env[i]);
        }
        origalen = static_cast<I32>(end - origargv[0]);
    }
    STRLEN len;
    char* s = sv_pvn_force(sv, &len);
    char* dst = origargv[0];
    // A shorter name is ended with a NUL and the rest is filled with spaces, which wipes the old
    // arguments. The byte at origalen is not touched and stays the final NUL.
    if (static_cast<I32>(len) < origalen) {
        std::memcpy(dst, s, len);
        dst[len] = '\0';
        for (I32 i = static_cast<I32>(len) + 1; i < origalen; ++i)
            dst[i] = ' ';
        // The padding has overwritten the text these pointers led to, so they no longer stand for
        // arguments.
        for (int i = 1; i < origargc; ++i)
            origargv[i] = nullptr;
    } else {
        // A name that does not fit is cut in the scalar as well, so that reading the variable
        // gives the same text as the process's argument area.
        SvCUR_set(sv, static_cast<STRLEN>(origalen));
        s[origalen] = '\0';
        std::memcpy(dst, s, static_cast<size_t>(origalen));
        dst[origalen] = '\0';
    }
}

// local $. keeps the handle last read from as well.  The hook runs inside
// the set-magic driver's own scope, so the saved handles are kept here, in
// the order local saves and restores them (which nest).
GV** saved_inputs;
// The number of saved handles, which is also the index of the next free place; saved_inputs_max is
// the capacity, growing 8, 16, 32 and so on.
I32 saved_inputs_ix;
I32 saved_inputs_max;

// Saves push and restores pop, so the two must come in matching pairs. A restore with nothing
// saved leaves last_in_gv alone.
void localize_last_read(bool saving)
{
    if (saving) {
        if (saved_inputs_ix == saved_inputs_max) {
            saved_inputs_max = saved_inputs_max ? saved_inputs_max * 2 : 8;
            saved_inputs = saved_inputs ? Renew(saved_inputs, size_t(saved_inputs_max))
                                        : New<GV*>(size_t(saved_inputs_max));
        }
        // A null handle is pushed too, otherwise the matching restore would pop the entry of an
        // outer local.
        saved_inputs[saved_inputs_ix++] = last_in_gv ? reinterpret_cast<GV*>(sv_newref(last_in_gv)) : nullptr;
    } else if (saved_inputs_ix > 0) {
        GV* gv = saved_inputs[--saved_inputs_ix];
        last_in_gv = gv;
        // The glob is still held by its symbol table or by a handle value;
        // the count taken above only kept it alive in between.
        if (gv && SvREFCNT(gv) > 1)
            sv_free(gv);
    }
}

} // namespace

// Fills sv with the current value of the variable. The octal cases are control-letter names:
// '\001' is control-A and '\027' is control-W. A name with no case leaves sv as it was, as do the
// handle variables when there is no handle, except $| which reads as 0.
int magic_get(SV* sv, MAGIC* mg)
{
    const char* name = mg->mg_text;
    if (!name)
        return 0;
    IO* io;
    char* s;
    I32 len;
    switch (*name) {
    case '\001':
        sv_setsv(sv, bodytarget);
        break;
    case '\004':
        // The mask drops the top bit that magic_set adds: assigning 5 stores 0x80000005 and reads
        // back as 5.
        sv_setiv(sv, debug & 0x7fff);
        break;
    case '\005':
    case '!': {
        // errno is saved first and put back last, because strerror and the scalar calls may change
        // it. The scalar ends up with both values: the message as its string and the code as its
        // number, with an empty string for 0.
        int e = errno;
        sv_setpv(sv, e ? std::strerror(e) : "");
        SvIVX(sv) = e;
        SvNVX(sv) = e;
        SvFLAGS_on(sv, SVF_INT_OK | SVF_PRIV_INT | SVF_NUM_OK | SVF_PRIV_NUM);
        errno = e;
        break;
    }
    case '\006':
        sv_setiv(sv, maxsysfd);
        break;
    case '\010':
        sv_setiv(sv, static_cast<IV>(hints));
        break;
    case '\t':
        if (inplace)
            sv_setpv(sv, inplace);
        else
            SvOK_off(sv);
        break;
    case '\017':
        if (osname)
            sv_setpv(sv, osname);
        else
            SvOK_off(sv);
        break;
    case '\020':
        sv_setiv(sv, zarndb);
        break;
    case '\024':
        sv_setiv(sv, basetime);
        break;
    case '\027':
        sv_setiv(sv, dowarn ? 1 : 0);
        break;
    case '#':
        if (ofmt)
            sv_setpv(sv, ofmt);
        else
            SvOK_off(sv);
        break;
    case '%':
        if ((io = default_io()))
            sv_setiv(sv, IoPAGE(io));
        break;
    case '&':
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        if (group_text(group_of(name), s, len)) {
            sv_setpvn(sv, s, static_cast<STRLEN>(len));
            if (tainting)
                if (MAGIC* t = mg_find(sv, 't'))
                    t->mg_textlen = 0;
        } else {
            SvOK_off(sv);
        }
        break;
    // For the subject "abcde" and a match of "cd", $` is the 2 bytes "ab" and $' is the single
    // byte "e". Both are measured from group 0, the whole match.
    case '`':
        if (curpm && curpm->op_pmregexp && curpm->op_pmregexp->group_start[0] &&
            curpm->op_pmregexp->subject_begin) {
            regexp* rx = curpm->op_pmregexp;
            sv_setpvn(sv, rx->subject_begin, static_cast<STRLEN>(rx->group_start[0] - rx->subject_begin));
        } else {
            SvOK_off(sv);
        }
        break;
    case '\'':
        if (curpm && curpm->op_pmregexp && curpm->op_pmregexp->group_end[0] &&
            curpm->op_pmregexp->subject_end) {
            regexp* rx = curpm->op_pmregexp;
            sv_setpvn(sv, rx->group_end[0], static_cast<STRLEN>(rx->subject_end - rx->group_end[0]));
        } else {
            SvOK_off(sv);
        }
        break;
    case '+':
        // A last_group of 0 means that no group matched. Without this test group_text would be
        // asked for group 0 and return the whole match.
        if (curpm && curpm->op_pmregexp && curpm->op_pmregexp->last_group &&
            group_text(curpm->op_pmregexp->last_group, s, len))
            sv_setpvn(sv, s, static_cast<STRLEN>(len));
        else
            SvOK_off(sv);
        break;
    case '(':
        set_gid_list(sv, gid);
        break;
    case ')':
        set_gid_list(sv, egid);
        break;
    case ',':
        sv_setpvn(sv, ofs ? ofs : "", ofslen);
        if (!ofs)
            SvOK_off(sv);
        break;
    case '\\':
        sv_setpvn(sv, ors ? ors : "", orslen);
        if (!ors)
            SvOK_off(sv);
        break;
    case '-':
        if ((io = default_io()))
            sv_setiv(sv, IoLINES_LEFT(io));
        break;
    case '.':
        if ((io = last_read_io()))
            sv_setiv(sv, IoLINES(io));
        break;
    case '/':
        if (rs)
            sv_setsv(sv, rs);
        break;
    case '<':
        sv_setiv(sv, uid);
        break;
    case '>':
        sv_setiv(sv, euid);
        break;
    case '=':
        if ((io = default_io()))
            sv_setiv(sv, IoPAGE_LEN(io));
        break;
    case '?':
        sv_setiv(sv, static_cast<IV>(statusvalue));
        break;
    case '[':
        // Reading takes the base from the running statement's record, while magic_set writes it to
        // the one being compiled, so the two can differ at a given moment.
        sv_setiv(sv, curcop ? curcop->cop_arybase : 0);
        break;
    case '^':
        if ((io = default_io())) {
            if (IoTOP_NAME(io)) {
                sv_setpv(sv, IoTOP_NAME(io));
            } else {
                // Without an explicit name the top-of-page format is derived from the glob's: a
                // handle STDOUT gives "STDOUT_TOP".
                sv_setpv(sv, GvNAME(GvEGVx(defoutgv)));
                sv_catpvn(sv, "_TOP", 4);
            }
        }
        break;
    case '~':
        if ((io = default_io()))
            sv_setpv(sv, IoFMT_NAME(io) ? IoFMT_NAME(io) : GvNAME(GvEGVx(defoutgv)));
        break;
    case '|':
        if ((io = default_io()))
            sv_setiv(sv, (IoFLAGS(io) & IO_AUTOFLUSH) ? 1 : 0);
        else
            sv_setiv(sv, 0);
        break;
    default:
        break;
    }
    return 0;
}

// Carries an assignment from sv into the state behind the variable. The match variables have no
// case here, so assigning to them changes no match data and the next read overwrites the scalar.
int magic_set(SV* sv, MAGIC* mg)
{
    const char* name = mg->mg_text;
    if (!name)
        return 0;
    IO* io;
    switch (*name) {
    case '\001':
        sv_setsv(bodytarget, sv);
        break;
    case '\004':
        debug = static_cast<I32>(static_cast<U32>(SvIV(sv)) | 0x80000000u);
        break;
    case '\005':
    case '!':
        errno = SvIV(sv);
        break;
    case '\006':
        maxsysfd = SvIV(sv);
        break;
    case '\010':
        hints = static_cast<U32>(SvIV(sv));
        break;
    case '\t':
        set_text(inplace, nullptr, sv);
        break;
    case '\017':
        set_text(osname, nullptr, sv);
        break;
    case '\020': {
        int v = SvIV(sv);
        // Changing to zero parks the current match in oldlastpm, and changing to a different
        // non-zero value brings it back. Storing the same value again must do neither, or a
        // repeated zero would replace the parked match.
        if (v != zarndb) {
            if (!v)
                oldlastpm = curpm;
            else
                curpm = oldlastpm;
        }
        zarndb = v;
        break;
    }
    case '\024':
        basetime = SvIV(sv);
        break;
    case '\027':
        dowarn = SvIV(sv) != 0;
        break;
    case '#':
        set_text(ofmt, nullptr, sv);
        break;
    case '%':
        if ((io = default_io()))
            IoPAGE(io) = SvIV(sv);
        break;
    case '(':
        gid = SvIV(sv);
        // While delaymagic is non-zero the requested id is only stored and a bit records which one
        // changed; no system call is made here. The three id cases below do the same with bits of
        // their own.
        if (delaymagic) {
            delaymagic |= 0x10;
            break;
        }
        (void)setregid(static_cast<gid_t>(gid), static_cast<gid_t>(-1));
        // The id is read back from the system, so a refused change leaves gid at the value really
        // in force. The -1 passed above keeps the effective id unchanged.
        gid = static_cast<int>(getgid());
        recheck_ids();
        break;
    case ')':
        egid = SvIV(sv);
        if (delaymagic) {
            delaymagic |= 0x20;
            break;
        }
        (void)setegid(static_cast<gid_t>(egid));
        egid = static_cast<int>(getegid());
        recheck_ids();
        break;
    case '<':
        uid = SvIV(sv);
        if (delaymagic) {
            delaymagic |= 0x01;
            break;
        }
        (void)setreuid(static_cast<uid_t>(uid), static_cast<uid_t>(-1));
        uid = static_cast<int>(getuid());
        // This is the same condition as in recheck_ids, written the other way round.
        if (uid && !(uid == euid && gid == egid))
            tainting = true;
        break;
    case '>':
        euid = SvIV(sv);
        if (delaymagic) {
            delaymagic |= 0x02;
            break;
        }
        (void)seteuid(static_cast<uid_t>(euid));
        euid = static_cast<int>(geteuid());
        recheck_ids();
        break;
    case '*':
        multiline = SvIV(sv) != 0;
        break;
    case ',':
        set_text(ofs, &ofslen, sv);
        break;
    case '\\':
        set_text(ors, &orslen, sv);
        break;
    case '-':
        if ((io = default_io())) {
            IV v = SvIV(sv);
            // A negative count is stored as 0, so assigning -3 reads back as 0.
            IoLINES_LEFT(io) = v < 0 ? 0 : v;
        }
        break;
    case '.':
        // During local the assignment saves (localizing is 1) or restores the last-read handle,
        // and the line counter is not written. Otherwise an undefined value is ignored.
        if (localizing) {
            localize_last_read(localizing == 1);
        } else if (SvOK(sv) && (io = last_read_io())) {
            IoLINES(io) = SvIV(sv);
        }
        break;
    case '/': {
        SV* old = nrs;
        // The new separator is built before the old ones are released, since sv may depend on
        // them. nrs and rs then share one scalar and hold a count each, which is why two counts
        // are dropped below.
        nrs = SvOK(sv) ? newSVsv(sv) : newSV(0);
        SV* oldrs = rs;
        rs = sv_newref(nrs);
        sv_free(oldrs);
        sv_free(old);
        break;
    }
    case '0':
        if (!name[1])
            set_program_name(sv);
        break;
    case ':': {
        STRLEN len;
        // chopset borrows the scalar's own string, unlike the slots filled by set_text, so it must
        // not be freed through this pointer.
        chopset = sv_pvn_force(sv, &len);
        break;
    }
    case '=':
        if ((io = default_io()))
            IoPAGE_LEN(io) = SvIV(sv);
        break;
    case '?':
        // Only the low 16 bits are kept: -1 becomes 65535 and 65537 becomes 1.
        statusvalue = static_cast<U32>(SvIV(sv)) & 0xffff;
        break;
    case '[':
        compiling.cop_arybase = SvIV(sv);
        break;
    case '^':
        if ((io = default_io()))
            set_format_name(IoTOP_NAME(io), IoTOP_GV(io), sv);
        break;
    case '~':
        if ((io = default_io()))
            set_format_name(IoFMT_NAME(io), IoFMT_GV(io), sv);
        break;
    case '|':
        if ((io = default_io())) {
            IoFLAGS(io) &= ~IO_AUTOFLUSH;
            if (SvIV(sv))
                IoFLAGS(io) |= IO_AUTOFLUSH;
        }
        break;
    default:
        break;
    }
    return 0;
}

// Gives the byte length of the value. Match variables and separators are answered from pointers or
// stored lengths without building a string; an unset group counts as 0. Any other name is read
// through magic_get and its string form is measured.
U32 magic_len(SV* sv, MAGIC* mg)
{
    const char* name = mg->mg_text;
    char* s;
    I32 len = 0;
    regexp* rx = curpm ? curpm->op_pmregexp : nullptr;
    switch (name ? *name : 0) {
    case '&':
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        return group_text(group_of(name), s, len) ? static_cast<U32>(len) : 0;
    case '\'':
        return rx && rx->group_end[0] && rx->subject_end ? static_cast<U32>(rx->subject_end - rx->group_end[0])
                                                         : 0;
    case '`':
        return rx && rx->group_start[0] && rx->subject_begin
                   ? static_cast<U32>(rx->group_start[0] - rx->subject_begin)
                   : 0;
    case '+':
        return rx && rx->last_group && group_text(rx->last_group, s, len) ? static_cast<U32>(len) : 0;
    case ',':
        return static_cast<U32>(ofslen);
    case '\\':
        return static_cast<U32>(orslen);
    default: {
        magic_get(sv, mg);
        STRLEN l;
        SvPV(sv, l);
        return static_cast<U32>(l);
    }
    }
}

// ---- globs ----

// The name goes straight into the string slot: assigning it as a string
// would turn a glob copy back into a plain scalar under the running hook.
int magic_getglob(SV* sv, MAGIC* mg)
{
    SV* name = sv_newmortal();
    gv_efullname(name, reinterpret_cast<GV*>(mg->mg_object));
    STRLEN len;
    const char* s = SvPV(name, len);
    // The two extra bytes are for the leading '*' and the final NUL: a full name of 7 bytes needs
    // 9 and gives a string length of 8.
    char* d = sv_grow(sv, len + 2);
    d[0] = '*';
    std::memcpy(d + 1, s, len);
    d[len + 1] = '\0';
    SvCUR_set(sv, len + 1);
    SvFLAGS_on(sv, SVF_STR_OK | SVF_PRIV_STR);
    return 0;
}

// Makes this glob an alias of the one named by the string. Both then share one body, so a later
// change to any slot of that body shows through either name.
int magic_setglob(SV* sv, MAGIC* mg)
{
    if (!SvOK(sv))
        return 0;
    STRLEN len;
    const char* s = SvPV(sv, len);
    // "*foo" is looked up as "foo", while a lone "*" is kept as a name in its own right.
    if (*s == '*' && s[1])
        s++;
    GV* self = reinterpret_cast<GV*>(mg->mg_object);
    GV* gv = gv_fetchpv(s, GV_ADD, SVt_PVGV);
    // Assigning a glob to itself must stop here: gp_free below could release the very body that is
    // about to be shared.
    if (self == gv)
        return 0;
    gp_free(self);
    GvGP(self) = gp_ref(GvGP(gv));
    // The body is already shared at this point, so an array, hash or handle added through gv is
    // there for self too.
    if (!GvAV(gv))
        gv_AVadd(gv);
    if (!GvHV(gv))
        gv_HVadd(gv);
    if (!GvIOp(gv))
        gv_IOadd(gv);
    return 0;
}

// ---- %ENV ----

int magic_setenv(SV* sv, MAGIC* mg)
{
    STRLEN len;
    const char* s = SvPV(sv, len);
    if (!mg->mg_text)
        return 0;
    // my_setenv takes a NUL-terminated string, so a value containing a NUL byte reaches the
    // environment only up to that byte.
    std::string value(s, len);
    my_setenv(mg->mg_text, value.c_str());
    if (tainting && std::strcmp(mg->mg_text, "PATH") == 0) {
        // Relative or world-writable directories make PATH unsafe for
        // running commands.  Each new value is judged afresh.
        mg->mg_flags &= ~MGf_TAINTEDDIR;
        std::string path = value;
        size_t from = 0;
        // The bound includes the end of the string so that an empty last entry is seen: "/bin:"
        // gives "/bin" and then "", and the empty entry sets the flag.
        while (from <= path.size()) {
            size_t colon = path.find(':', from);
            std::string dir = path.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
            struct stat st;
            if (dir.empty() || dir[0] != '/' ||
                (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH)))
                mg->mg_flags |= MGf_TAINTEDDIR;
            if (colon == std::string::npos)
                break;
            from = colon + 1;
        }
    }
    return 0;
}

// Deleting an element removes its variable; clearing the whole hash (its
// entries are gone by now) empties the process environment.
int magic_clearenv(SV*, MAGIC* mg)
{
    // Type 'e' is the record of a single element; otherwise the record belongs to the whole hash.
    if (mg->mg_type == 'e') {
        if (mg->mg_text)
            my_setenv(mg->mg_text, nullptr);
        return 0;
    }
    // The names are copied before any is removed, because my_setenv changes the array that the
    // loop walks.
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        names.emplace_back(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
    }
    for (const std::string& name : names)
        my_setenv(name.c_str(), nullptr);
    return 0;
}

// ---- %OVERLOAD and the debugger ----

int magic_setamagic(SV*, MAGIC*)
{
    // The element and its value do not matter here: a new generation number is enough to tell
    // overload data gathered earlier from current data.
    amagic_generation++;
    return 0;
}

int magic_setdbline(SV* sv, MAGIC* mg)
{
    // The key is a line number in text form. The fetch does not create a missing entry, so an
    // unknown line ends in the warning.
    AV* lines = DBline ? GvAV(DBline) : nullptr;
    SV** svp = lines && mg->mg_text ? av_fetch(lines, static_cast<I32>(std::atol(mg->mg_text)), 0) : nullptr;
    // A line that can hold a breakpoint keeps the address of its op in the stash field, not a real
    // stash. The type is tested before SvSTASH is read because smaller scalar bodies lack that
    // field, and the integer flag is required before the pointer is taken for an op.
    if (svp && *svp && (SvFLAGS(*svp) & SVF_PRIV_INT) && SvTYPE(*svp) >= SVt_PVMG && SvSTASH(*svp)) {
        OP* o = reinterpret_cast<OP*>(SvSTASH(*svp));
        o->op_private = SvTRUE(sv) ? 1 : 0;
    } else {
        warn("Can't break at that line\n");
    }
    return 0;
}

// The first four slots are get, set, length and clear; a null slot means that the type has no hook
// for that event.
MGVTBL vtbl_sv = {magic_get, magic_set, magic_len, nullptr, nullptr};
MGVTBL vtbl_glob = {magic_getglob, magic_setglob, nullptr, nullptr, nullptr};
MGVTBL vtbl_env = {nullptr, nullptr, nullptr, magic_clearenv, nullptr};
MGVTBL vtbl_envelem = {nullptr, magic_setenv, nullptr, magic_clearenv, nullptr};
MGVTBL vtbl_amagic = {nullptr, magic_setamagic, nullptr, nullptr, magic_setamagic};
MGVTBL vtbl_amagicelem = {nullptr, magic_setamagic, nullptr, nullptr, magic_setamagic};
MGVTBL vtbl_dbline = {nullptr, magic_setdbline, nullptr, nullptr, nullptr};

// The initialiser runs for its side effect, before main in an ordinary program, so no explicit
// set-up call is needed. Capital letters index the container's table and small ones the table of
// its elements.
static const bool vtbls_installed = [] {
    magic_vtbls[0] = &vtbl_sv;
    magic_vtbls[U8('*')] = &vtbl_glob;
    magic_vtbls[U8('E')] = &vtbl_env;
    magic_vtbls[U8('e')] = &vtbl_envelem;
    magic_vtbls[U8('A')] = &vtbl_amagic;
    magic_vtbls[U8('a')] = &vtbl_amagicelem;
    magic_vtbls[U8('l')] = &vtbl_dbline;
    return true;
}();

} // namespace zarn
