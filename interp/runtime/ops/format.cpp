// The format room: the picture compiler and formatting engine of formline, and
// write with its page handling (top-of-page format, form feeds, $= $- $%).
//
// A compiled picture keeps its codes in its own buffer, behind the text:
// a small header (tag, text length and hash, code count) and then the
// 16-bit codes.  Not every way of changing a string clears its compiled
// flag (clearing a lexical, list assignment), so the header decides: a
// picture whose text no longer matches it is compiled again.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/opcode.h"
#include "driver/driver.h"
#include "runtime/pp.h"
#include "runtime/ops/format.h"
#include "support/diag.h"
#include "values/magic.h"
#include "values/sv_internal.h"

namespace zarn {

namespace {

enum : U16 {
    FMT_DONE = 0,
    FMT_LINE_START = 1,
    FMT_COPY_TEXT = 2,
    FMT_SKIP_TEXT = 3,
    FMT_NEXT_ARG = 4,
    FMT_TAKE_LINE = 5,
    FMT_TAKE_WORDS = 6,
    FMT_PAD = 7,
    FMT_PAD_HALF = 8,
    FMT_EMIT_ITEM = 9,
    FMT_CONSUME = 10,
    FMT_WHOLE_VALUE = 11,
    FMT_NUMBER = 12,
    FMT_END_LINE = 13,
    FMT_SUPPRESS_BLANK = 14,
    FMT_ELLIPSIS = 15,
};

constexpr U16 NUM_CHOP = 512;      // ^### : undefined gives blanks
constexpr U16 NUM_POINT = 256;     // low byte: decimals
constexpr U32 FORM_TAG = 0x5a464d31;
constexpr STRLEN CODE_MAX = 0xffff;

struct FormHeader {
    U32 tag;
    U32 text_len;
    U32 text_hash;
    U32 ncodes;
};

// FNV-1a over the picture text.
U32 text_hash(const char* s, STRLEN n)
{
    U32 h = 2166136261u;
    for (STRLEN i = 0; i < n; ++i)
        h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
    return h;
}

// Where the header of a compiled picture starts: 4-aligned after the NUL.
inline char* header_at(SV* sv)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(SvPVX(sv) + SvCUR(sv) + 1);
    return reinterpret_cast<char*>((a + 3) & ~uintptr_t(3));
}

inline STRLEN code_room(SV* sv, STRLEN ncodes)
{
    return static_cast<STRLEN>(header_at(sv) - SvPVX(sv)) + sizeof(FormHeader) +
           ncodes * sizeof(U16);
}

inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The codes of a compiled picture, or null when it must be compiled.
const U16* compiled_codes(SV* sv)
{
    if (!(SvFLAGS(sv) & SVF_BM_VALID) || SvTYPE(sv) == SVt_PVBM || !SvPOK(sv) || !SvPVX(sv))
        return nullptr;
    if (SvLEN(sv) < code_room(sv, 0))
        return nullptr;
    FormHeader h;
    std::memcpy(&h, header_at(sv), sizeof h);
    if (h.tag != FORM_TAG || h.text_len != SvCUR(sv) || SvLEN(sv) < code_room(sv, h.ncodes) ||
        h.text_hash != text_hash(SvPVX(sv), SvCUR(sv)))
        return nullptr;
    return reinterpret_cast<const U16*>(header_at(sv) + sizeof(FormHeader));
}

// Long runs are split so that every count fits a code unit.
void emit_counted(std::vector<U16>& c, U16 code, STRLEN n)
{
    while (n > 0) {
        STRLEN k = n > CODE_MAX ? CODE_MAX : n;
        c.push_back(code);
        c.push_back(static_cast<U16>(k));
        n -= k;
    }
}

// Compiles the picture text of sv (a forced string) into its buffer.
void parse_picture(SV* sv)
{
    STRLEN len;
    char* s = SvPV_force(sv, len);
    char* send = s + len;
    std::vector<U16> c;
    c.reserve(len * 3 + 2);

    char* base = s;
    STRLEN skipspaces = 0;
    bool noblank = false, repeat = false, postspace = false;
    size_t linepc = 0;
    if (s < send) {
        linepc = c.size();
        c.push_back(FMT_LINE_START);
    }
    while (s <= send) {
        char ch = s < send ? *s : '\0';
        bool at_end = s == send;
        ++s;
        if (!at_end && ch == '~') {
            if (s < send && *s == '~') {
                repeat = true;
                *s = ' ';
            }
            noblank = true;
            s[-1] = ' ';
            ch = ' ';
        }
        if (!at_end && (ch == ' ' || ch == '\t')) {
            ++skipspaces;
            continue;
        }
        if (at_end || ch == '\n') {
            STRLEN arg = static_cast<STRLEN>(s - base);
            ++skipspaces;
            arg -= skipspaces;
            if (arg) {
                if (postspace)
                    c.push_back(FMT_PAD);
                emit_counted(c, FMT_COPY_TEXT, arg);
            }
            postspace = false;
            if (!at_end)
                --skipspaces;   // the newline is END_LINE's to skip
            emit_counted(c, FMT_SKIP_TEXT, skipspaces);
            skipspaces = 0;
            if (!at_end)
                c.push_back(FMT_END_LINE);
            if (noblank) {
                c.push_back(FMT_SUPPRESS_BLANK);
                c.push_back(repeat ? static_cast<U16>(c.size() - linepc + 1) : 0);
            }
            // The marks belong to this line only: the pass at the end of a
            // picture ending in a newline must not suppress (and uncount)
            // the line a second time.
            noblank = repeat = false;
            if (s < send) {
                linepc = c.size();
                c.push_back(FMT_LINE_START);
                base = s;
            }
            continue;
        }
        if (ch != '@' && ch != '^') {
            skipspaces = 0;
            continue;
        }

        // A field.
        bool ischop = ch == '^';
        if (postspace) {
            c.push_back(FMT_PAD);
            postspace = false;
        }
        emit_counted(c, FMT_COPY_TEXT, static_cast<STRLEN>(s - base) - 1);
        base = s - 1;
        size_t size_at = c.size() + 1;
        c.push_back(FMT_NEXT_ARG);
        c.push_back(0);
        if (s < send && *s == '*') {
            ++s;
            c.push_back(FMT_WHOLE_VALUE);
        } else if (s < send && (*s == '#' || (*s == '.' && s + 1 < send && s[1] == '#'))) {
            U16 flags = ischop ? NUM_CHOP : 0;
            while (s < send && *s == '#')
                ++s;
            if (s < send && *s == '.') {
                char* f = ++s;
                while (s < send && *s == '#')
                    ++s;
                STRLEN dec = static_cast<STRLEN>(s - f);
                flags |= static_cast<U16>(NUM_POINT + (dec > 255 ? 255 : dec));
            }
            c.push_back(FMT_NUMBER);
            c.push_back(flags);
        } else {
            U16 prespace = 0;
            bool ismore = false;
            if (s < send && *s == '>') {
                while (++s < send && *s == '>') {}
                prespace = FMT_PAD;
            } else if (s < send && *s == '|') {
                while (++s < send && *s == '|') {}
                prespace = FMT_PAD_HALF;
                postspace = true;
            } else {
                postspace = true;
                while (s < send && *s == '<')
                    ++s;
            }
            if (send - s >= 3 && s[0] == '.' && s[1] == '.' && s[2] == '.') {
                s += 3;
                ismore = true;
            }
            c.push_back(ischop ? FMT_TAKE_WORDS : FMT_TAKE_LINE);
            if (prespace)
                c.push_back(prespace);
            c.push_back(FMT_EMIT_ITEM);
            if (ismore)
                c.push_back(FMT_ELLIPSIS);
            if (ischop)
                c.push_back(FMT_CONSUME);
        }
        STRLEN field = static_cast<STRLEN>(s - base);
        c[size_at] = static_cast<U16>(field > CODE_MAX ? CODE_MAX : field);
        if (field > CODE_MAX) {
            // The rest of an absurdly wide field is skipped, not printed.
            std::vector<U16> skip;
            emit_counted(skip, FMT_SKIP_TEXT, field - CODE_MAX);
            c.insert(c.begin() + static_cast<long>(size_at) + 1, skip.begin(), skip.end());
        }
        base = s;
        skipspaces = 0;
    }
    c.push_back(FMT_DONE);

    sv_grow(sv, code_room(sv, c.size()) + 1);
    // The hash covers the text as rewritten (~ became a space).
    FormHeader h{FORM_TAG, static_cast<U32>(SvCUR(sv)), text_hash(SvPVX(sv), SvCUR(sv)),
                 static_cast<U32>(c.size())};
    std::memcpy(header_at(sv), &h, sizeof h);
    std::memcpy(header_at(sv) + sizeof h, c.data(), c.size() * sizeof(U16));
    SvFLAGS_on(sv, SVF_BM_VALID);
}

// Keeps the picture alive and unchanged while its codes run: code run
// from inside (overloading, a warn handler, a tied store) may not touch it.
struct PictureHold {
    SV* sv;
    bool was_readonly;
    explicit PictureHold(SV* p) : sv(p), was_readonly(SvREADONLY(p))
    {
        SvREFCNT_inc(sv);
        SvFLAGS_on(sv, SVF_READONLY);
    }
    ~PictureHold()
    {
        if (!was_readonly)
            SvFLAGS_off(sv, SVF_READONLY);
        SvREFCNT_dec(sv);
    }
    PictureHold(const PictureHold&) = delete;
    PictureHold& operator=(const PictureHold&) = delete;
};

// The accumulator being written, by offset: code run while formatting may
// move or replace its buffer, so the pointer is fetched again after it.
struct Out {
    SV* sv;
    STRLEN pos;
    char* room(STRLEN n)
    {
        if (SvLEN(sv) < pos + n + 1)
            sv_grow(sv, pos + n + 1);
        return SvPVX(sv) + pos;
    }
    void put(char c) { *room(1) = c, ++pos; }
    void spaces(STRLEN n)
    {
        std::memset(room(n), ' ', n);
        pos += n;
    }
    void bytes(const char* s, STRLEN n)
    {
        std::memcpy(room(n), s, n);
        pos += n;
    }
    void finish()
    {
        *room(0) = '\0';
        SvCUR_set(sv, pos);
    }
};

bool is_plain_picture(SV* sv)
{
    if (SvTYPE(sv) > SVt_PVMG || SvROK(sv) || sv_is_immortal(sv))
        return false;
    return !SvMAGICAL(sv) && !(SvTYPE(sv) == SVt_PVMG && SvMAGIC(sv));
}

// The compiled codes of a picture, compiling it first when needed.
// Constants and plain variables keep their codes; anything else (an
// immortal, magic, a reference) is compiled afresh in a mortal copy, which
// replaces form.
const U16* picture_codes(SV*& form)
{
    if (!is_plain_picture(form)) {
        SV* copy = sv_newmortal();
        STRLEN n;
        const char* p = SvPV(form, n);
        sv_setpvn(copy, p, n);
        form = copy;
    }
    const U16* fpc = compiled_codes(form);
    if (!fpc) {
        bool ro = SvREADONLY(form);
        SvFLAGS_off(form, SVF_READONLY);
        parse_picture(form);
        if (ro)
            SvFLAGS_on(form, SVF_READONLY);
        fpc = compiled_codes(form);
    }
    return fpc;
}

// The field formline has in hand: its value, its width and how much of
// the value fits.
struct Field {
    SV* sv = &sv_no;
    const char* item = nullptr;   // the value's text
    STRLEN fieldsize = 0;
    STRLEN itemsize = 0;          // the part that goes into the field
    STRLEN chophere = 0;          // where a ^ field cuts the value
    bool gotsome = false;         // the line holds something printable
};

// ^ or @ field of one line: up to a newline.
void take_line(Field& f)
{
    STRLEN len;
    f.item = SvPV(f.sv, len);
    if (len > f.fieldsize)
        len = f.fieldsize;
    STRLEN i = 0;
    for (; i < len; ++i) {
        unsigned char ch = static_cast<unsigned char>(f.item[i]);
        if (ch > 31)
            f.gotsome = true;
        else if (ch == '\n')
            break;
    }
    f.itemsize = i;
    f.chophere = len;
}

// A field cut at a word break: after white space (when $: holds a space)
// or after a character of $:.
void take_words(Field& f, bool chopspace)
{
    STRLEN len;
    const char* item = f.item = SvPV(f.sv, len);
    if (len <= f.fieldsize) {
        f.itemsize = f.chophere = len;
        for (STRLEN i = 0; i < len; ++i) {
            if (item[i] == '\r') {
                f.itemsize = i;
                break;
            }
            if (static_cast<unsigned char>(item[i]) > 31)
                f.gotsome = true;
        }
        return;
    }
    f.chophere = f.fieldsize;
    // One white-space character just past the field may still break.
    for (STRLEN i = 0; i < f.fieldsize || (i == f.fieldsize && is_space(item[i])); ++i) {
        char ch = item[i];
        if (is_space(ch)) {
            if (chopspace)
                f.chophere = i;
            if (ch == '\r')
                break;
        } else {
            if (static_cast<unsigned char>(ch) > 31)
                f.gotsome = true;
            if (ch && chopset && std::strchr(chopset, ch))
                f.chophere = i + 1;
        }
    }
    f.itemsize = f.chophere;
}

// Removes what a ^ field printed from its variable.
void consume(Field& f, bool chopspace)
{
    STRLEN len;
    char* s = SvPV(f.sv, len);
    STRLEN at = f.chophere > len ? len : f.chophere;
    if (chopspace)
        while (at < len && is_space(s[at]))
            ++at;
    if (at > 0 && SvPOKp(f.sv) && !sv_is_immortal(f.sv)) {
        sv_chop(f.sv, s + at);
        pp_set_magic(f.sv);
    }
}

// @* : the whole value, lines and all; returns the lines it added.
I32 emit_whole_value(Out& out, Field& f)
{
    STRLEN len;
    const char* s = SvPV(f.sv, len);
    I32 lines = 0;
    if (len) {
        f.gotsome = true;
        STRLEN n = len;
        for (STRLEN i = 0; i < len; ++i)
            if (s[i] == '\n') {
                if (i + 1 == len)
                    --n;
                else
                    ++lines;
            }
        out.bytes(s, n);
    }
    return lines;
}

// A numeric field (### or ##.##) of the width in hand.
void emit_number(Out& out, Field& f, U16 flags)
{
    STRLEN fieldsize = f.fieldsize;
    if ((flags & NUM_CHOP) && !SvOK(f.sv)) {
        out.spaces(fieldsize);
        return;
    }
    f.gotsome = true;
    NV value = SvNV(f.sv);
    int width = static_cast<int>(fieldsize);
    int n = (flags & NUM_POINT) ? std::snprintf(nullptr, 0, "%#*.*f", width, flags & 255, value)
                                : std::snprintf(nullptr, 0, "%*.0f", width, value);
    // A wider number keeps its first field-size characters; only a
    // huge one needs a buffer of its own.
    STRLEN have = static_cast<STRLEN>(n > 0 ? n : 0);
    char small[128];
    std::vector<char> big;
    char* buf = small;
    if (have + 1 > sizeof small) {
        big.resize(have + 1);
        buf = big.data();
    }
    if (flags & NUM_POINT)
        std::snprintf(buf, have + 1, "%#*.*f", width, flags & 255, value);
    else
        std::snprintf(buf, have + 1, "%*.0f", width, value);
    if (have >= fieldsize) {
        out.bytes(buf, fieldsize);
    } else {
        out.bytes(buf, have);
        out.spaces(fieldsize - have);
    }
}

// ... after a field whose value went on: over the field's last three
// columns (and the white space before them).
void emit_ellipsis(Out& out, Field& f, STRLEN linemark)
{
    if (!f.itemsize)
        return;
    if (f.fieldsize > f.itemsize) {
        out.spaces(f.fieldsize - f.itemsize);
        f.fieldsize = f.itemsize;
    }
    char* b = out.room(0) - out.pos;
    STRLEN s = out.pos >= 3 ? out.pos - 3 : 0;
    if (out.pos >= 3 && std::memcmp(b + s, "   ", 3) == 0)
        while (s > linemark && is_space(b[s - 1]))
            --s;
    char* t = out.room(3) - out.pos + s;   // room never moves pos
    std::memcpy(t, "...", 3);
    if (s + 3 > out.pos)
        out.pos = s + 3;
}

} // namespace

OP* pp_formline()
{
    // The operands are found by index: a field's value may be tied, and its
    // FETCH (a call-out) may move the stack.
    I32 markix = POPMARK();
    I32 top = static_cast<I32>(stack_sp - stack_base);
    I32 argix = markix + 1;
    SV* form = argix <= top ? stack_base[argix] : &sv_no;
    if (argix > top)
        argix = top;   // no arguments either

    const U16* fpc = picture_codes(form);
    PictureHold hold(form);
    FormHeader hdr;
    std::memcpy(&hdr, header_at(form), sizeof hdr);
    const U16* fend = fpc + hdr.ncodes;
    const char* ftext = SvPVX(form);
    STRLEN flen = SvCUR(form);
    STRLEN fpos = 0;

    SV* target = formtarget;
    STRLEN tlen;
    SvPV_force(target, tlen);
    Out out{target, tlen};
    out.room(flen + 1);

    bool chopspace = chopset && std::strchr(chopset, ' ');
    STRLEN linemark = out.pos;
    I32 lines = 0;
    Field f;

    while (fpc < fend) {
        switch (*fpc++) {
        case FMT_LINE_START:
            linemark = out.pos;
            ++lines;
            f.gotsome = false;
            break;
        case FMT_COPY_TEXT: {
            STRLEN n = *fpc++;
            if (n > flen - fpos)
                n = flen - fpos;
            out.bytes(ftext + fpos, n);
            fpos += n;
            break;
        }
        case FMT_SKIP_TEXT:
            fpos += *fpc++;
            if (fpos > flen)
                fpos = flen;
            break;
        case FMT_NEXT_ARG:
            f.fieldsize = *fpc++;
            fpos = fpos + f.fieldsize > flen ? flen : fpos + f.fieldsize;
            if (argix < top) {
                f.sv = stack_base[++argix];
            } else {
                f.sv = &sv_no;
                if (dowarn)
                    warn("Not enough format arguments");
            }
            break;
        case FMT_TAKE_LINE:
            take_line(f);
            break;
        case FMT_TAKE_WORDS:
            take_words(f, chopspace);
            break;
        case FMT_PAD:
            if (f.fieldsize > f.itemsize) {
                out.spaces(f.fieldsize - f.itemsize);
                f.fieldsize = f.itemsize;
            }
            break;
        case FMT_PAD_HALF:
            if (f.fieldsize > f.itemsize) {
                STRLEN half = (f.fieldsize - f.itemsize) / 2;
                out.spaces(half);
                f.fieldsize -= half;
            }
            break;
        case FMT_EMIT_ITEM: {
            char* t = out.room(f.itemsize);
            for (STRLEN i = 0; i < f.itemsize; ++i)
                t[i] = static_cast<unsigned char>(f.item[i]) < 32 ? ' ' : f.item[i];
            out.pos += f.itemsize;
            break;
        }
        case FMT_CONSUME:
            consume(f, chopspace);
            break;
        case FMT_WHOLE_VALUE:
            lines += emit_whole_value(out, f);
            break;
        case FMT_NUMBER:
            emit_number(out, f, *fpc++);
            break;
        case FMT_END_LINE: {
            if (fpos < flen)
                ++fpos;
            char* base = SvPVX(target);
            while (out.pos > linemark && base[out.pos - 1] == ' ')
                --out.pos;
            out.put('\n');
            break;
        }
        case FMT_SUPPRESS_BLANK: {
            U16 arg = *fpc++;
            if (!f.gotsome) {
                out.pos = linemark;
                --lines;
                break;
            }
            if (!arg)
                break;
            out.finish();
            I32 before = FmLINES(reinterpret_cast<CV*>(target));
            I32 total = lines + before;
            // Checked at every 200 lines reached, so a field that is never
            // used up cannot repeat for ever.
            if (total / 200 > before / 200 && total >= 200) {
                STRLEN n = out.pos - linemark;
                const char* b = SvPVX(target);
                if (n <= linemark && std::memcmp(b + linemark, b + linemark - n, n) == 0)
                    return die("Runaway format");
            }
            FmLINES(reinterpret_cast<CV*>(target)) = total;
            stack_sp = stack_base + markix;
            return cLISTOP(op)->op_first;
        }
        case FMT_ELLIPSIS:
            emit_ellipsis(out, f, linemark);
            break;
        case FMT_DONE:
        default:
            fpc = fend;
            break;
        }
    }
    out.finish();
    FmLINES(reinterpret_cast<CV*>(target)) += lines;
    return pp_push(stack_base + markix, &sv_yes);
}

// ---- write ----

namespace {

const char* full_name(GV* gv)
{
    SV* name = sv_newmortal();
    gv_fullname(name, gv);
    return SvPVX(name);
}

// One running format call, undone when its scope is left: the handle
// selected before, and, when a die leaves the format, the accumulator as
// it was, so that the failed write's text cannot reach the next write.
struct FormCall {
    GV* saved_defoutgv;      // one reference
    SV* target;
    STRLEN target_len;
    I32 target_lines;
    bool done;               // leavewrite finished it
};

// Format calls nest like their scopes, so the innermost is the last.
std::vector<FormCall> form_calls;

void leave_form_call(void*)
{
    FormCall c = form_calls.back();
    form_calls.pop_back();
    if (!c.done && SvCUR(c.target) > c.target_len) {
        SvCUR_set(c.target, c.target_len);
        *SvEND(c.target) = '\0';
        FmLINES(reinterpret_cast<CV*>(c.target)) = c.target_lines;
    }
    setdefout(c.saved_defoutgv);
    if (c.saved_defoutgv)
        SvREFCNT_dec(c.saved_defoutgv);
    formtarget = bodytarget;
}

} // namespace

// Calls format cv for handle gv; the format's leavewrite continues at ret.
OP* format_call(CV* cv, GV* gv, OP* ret)
{
    I32 want = want_context();
    OPEN_SCOPE();
    MARK_TEMPS();
    CONTEXT* cx = push_sub_block(cv, gv, stack_sp, static_cast<U8>(want), ret);
    BLOCK_SUB& sub = cx->blk.sub;
    sub.saved_defoutgv = defoutgv;
    if (defoutgv)
        SvREFCNT_inc(defoutgv);
    // Depth and reference as for a sub, so unwinding a die undoes them.
    if (++CvDEPTH(cv) == 1)
        SvREFCNT_inc(cv);
    form_calls.push_back({sub.saved_defoutgv, formtarget, SvPOK(formtarget) ? SvCUR(formtarget) : 0,
                          FmLINES(reinterpret_cast<CV*>(formtarget)), false});
    save_destructor(leave_form_call, nullptr);
    save_sptr(reinterpret_cast<SV**>(&curpad));
    curpad = AvARRAY(static_cast<AV*>(AvARRAY(CvPADLIST(cv))[1]));
    setdefout(gv);
    return CvSTART(cv);
}

OP* pp_enterwrite()
{
    SV** sp = stack_sp;
    GV* gv = nullptr;
    if ((op->op_private & 15) != 0) {
        SV* h = *sp--;
        if (h && SvTYPE(h) == SVt_PVGV)
            gv = static_cast<GV*>(h);
        else if (h && SvROK(h) && SvTYPE(SvRV(h)) == SVt_PVGV)
            gv = static_cast<GV*>(SvRV(h));
        else if (h)
            gv = defoutgv;
    }
    if (!gv)
        gv = defoutgv;
    stack_sp = sp;
    IO* io = gv && GvGP(gv) ? GvIOp(gv) : nullptr;
    if (!io) {
        return pp_push(sp, &sv_no);
    }
    GV* fgv = IoFMT_GV(io);
    if (!fgv && IoFMT_NAME(io))
        fgv = gv_fetchpv(IoFMT_NAME(io), 0, SVt_PVFM);
    if (!fgv)
        fgv = gv;
    if (!fgv || SvTYPE(fgv) != SVt_PVGV)
        return die("Not a format reference");
    CV* cv = GvGP(fgv) ? GvFORM(fgv) : nullptr;
    if (!cv || !CvROOT(cv))
        return die("Undefined format \"%s\" called", full_name(fgv));
    IoFLAGS(io) &= static_cast<U8>(~IO_DID_TOP);
    return format_call(cv, gv, op->op_next);
}

OP* pp_leavewrite()
{
    CONTEXT* cx = &cxstack[cxstack_ix];
    GV* gv = cx->blk.sub.gv;
    // The format may have undone the handle's glob.
    IO* io = gv && GvGP(gv) ? GvIOp(gv) : nullptr;
    FILE* fp = io ? IoOFP(io) : nullptr;

    if (io && FmLINES(reinterpret_cast<CV*>(formtarget)) > IoLINES_LEFT(io) &&
        formtarget != toptarget) {
        bool paginate = true;
        if (!IoTOP_GV(io)) {
            if (!IoTOP_NAME(io)) {
                SV* name = sv_newmortal();
                sv_setpv(name, IoFMT_NAME(io) ? IoFMT_NAME(io) : GvNAME(gv));
                sv_catpvn(name, "_TOP", 4);
                GV* topgv = gv_fetchpv(SvPVX(name), 0, SVt_PVFM);
                if ((topgv && GvFORM(topgv)) || !gv_fetchpv("top", 0, SVt_PVFM))
                    IoTOP_NAME(io) = savepv(SvPVX(name));
                else
                    IoTOP_NAME(io) = savepv("top");
            }
            GV* topgv = gv_fetchpv(IoTOP_NAME(io), 0, SVt_PVFM);
            if (!topgv || !GvFORM(topgv)) {
                IoLINES_LEFT(io) = 100000000;
                paginate = false;
            } else {
                IoTOP_GV(io) = topgv;
            }
        }
        if (paginate && (IoFLAGS(io) & IO_DID_TOP)) {
            // The top was printed and the text still does not fit: the
            // first lines_left lines fill this page.
            I32 left = IoLINES_LEFT(io);
            if (left < 1) {
                paginate = false;
            } else {
                STRLEN len;
                char* s = SvPV(formtarget, len);
                STRLEN at = 0;
                I32 n = left;
                while (n-- > 0) {
                    const char* nl = static_cast<const char*>(std::memchr(s + at, '\n', len - at));
                    if (!nl) {
                        at = len;
                        break;
                    }
                    at = static_cast<STRLEN>(nl - s) + 1;
                }
                if (fp)
                    std::fwrite(s, 1, at, fp);
                sv_chop(formtarget, s + at);
                FmLINES(reinterpret_cast<CV*>(formtarget)) -= left;
            }
        }
        if (paginate) {
            if (IoLINES_LEFT(io) >= 0 && IoPAGE(io) > 0 && fp && formfeed) {
                STRLEN len;
                const char* ff = SvPV(formfeed, len);
                std::fwrite(ff, 1, len, fp);
            }
            IoLINES_LEFT(io) = IoPAGE_LEN(io);
            ++IoPAGE(io);
            formtarget = toptarget;
            IoFLAGS(io) |= IO_DID_TOP;
            GV* topgv = IoTOP_GV(io);
            if (!topgv || SvTYPE(topgv) != SVt_PVGV)
                return die("bad top format reference");
            CV* cv = GvGP(topgv) ? GvFORM(topgv) : nullptr;
            if (!cv || !CvROOT(cv))
                return die("Undefined top format \"%s\" called", full_name(topgv));
            return format_call(cv, gv, op);
        }
    }

    // Leave the format: leave_form_call re-selects the handle selected
    // before.
    I32 saved_sp;
    PMOP* newpm;
    cx = pop_block(saved_sp, newpm);
    pop_sub_frame(cx);
    curpm = newpm;
    SV* target = formtarget;
    if (!form_calls.empty())
        form_calls.back().done = true;
    CLOSE_SCOPE();
    formtarget = target;

    SV* result = &sv_no;
    if (!fp) {
        if (dowarn) {
            if (io && IoIFP(io))
                warn("Filehandle only opened for input");
            else
                warn("Write on closed filehandle");
        }
        errno = EBADF;
    } else {
        // $- may hold any 32-bit number: count in 64 bits, keep it in range.
        int64_t left = static_cast<int64_t>(IoLINES_LEFT(io)) - FmLINES(reinterpret_cast<CV*>(target));
        IoLINES_LEFT(io) = static_cast<I32>(left < INT32_MIN ? INT32_MIN : left);
        if (left < 0 && dowarn)
            warn("page overflow");
        STRLEN len;
        const char* s = SvPV(target, len);
        if ((len == 0 || std::fwrite(s, 1, len, fp) == len) && !std::ferror(fp)) {
            if ((IoFLAGS(io) & IO_AUTOFLUSH) && std::fflush(fp) == EOF)
                result = &sv_no;
            else
                result = &sv_yes;
        }
    }
    // The text was this handle's: written or not, it must not reach the
    // next write to another handle.
    if (SvOOK(target))
        sv_backoff(target);   // the page split chopped its start
    SvCUR_set(target, 0);
    if (SvPVX(target))
        *SvPVX(target) = '\0';
    FmLINES(reinterpret_cast<CV*>(target)) = 0;

    formtarget = bodytarget;
    // Found by offset: a warning hook above may have moved the stack.
    SV** sp = stack_base + saved_sp;
    XPUSHs(sp, result);
    stack_sp = sp;
    return pop_return();
}

} // namespace zarn
