// Op tree dumps for tests and for debugging the compiler.
#include "compiler/opdump.h"

#include <cstdio>
#include <deque>
#include <unordered_map>
#include <vector>

#include "compiler/opcode.h"
#include "values/gv.h"
#include "values/sv.h"

namespace zarn {

namespace {

// Renders ops as text by walking the links between them. One formatter builds an op's line from
// its name, flags, private bits and a detail chosen by op type; the tree walk and the execution
// listing both reuse it. The tree walk follows first child and sibling, while the execution
// listing follows op_next and the branch links, numbering ops in a first pass so that the second
// can print forward references. Nothing is kept between calls, but dumping a tree briefly changes
// the root's sibling link, so the tree must not be in use elsewhere meanwhile.
void append_flags(std::string& out, U8 f) {
    std::string names;
    auto add = [&](const char* n) {
        if (!names.empty())
            names += ',';
        names += n;
    };
    if (f & OPFLAG_WANT_KNOWN)
        add((f & OPFLAG_WANT_LIST) ? "LIST" : "SCALAR");
    else if (f & OPFLAG_WANT_LIST)
        add("LIST?");
    if (f & OPFLAG_HAS_CHILDREN)
        add("KIDS");
    if (f & OPFLAG_PARENTHESISED)
        add("PARENS");
    if (f & OPFLAG_AS_CONTAINER)
        add("REF");
    if (f & OPFLAG_MODIFIED)
        add("MOD");
    if (f & OPFLAG_STACKED_OPERAND)
        add("STACKED");
    if (f & OPFLAG_SPECIAL_FORM)
        add("SPECIAL");
    if (!names.empty())
        out += " [" + names + "]";
}

// Successors other than op_next, in the order the run loop may take them.
std::vector<OP*> other_successors(OP* o) {
    std::vector<OP*> v;
    int t = o->op_type;
    if (op_has_trait(t, OPTRAIT_HAS_OTHER)) {
        v.push_back(cLOGOP(o)->op_other);
    } else if (t == OP_cond_expr || t == OP_range) {
        v.push_back(cCONDOP(o)->op_true);
        v.push_back(cCONDOP(o)->op_false);
    } else if (t == OP_enterloop || t == OP_enteriter) {
        v.push_back(cLOOP(o)->op_redoop);
        v.push_back(cLOOP(o)->op_nextop);
        v.push_back(cLOOP(o)->op_lastop);
    } else if (t == OP_subst) {
        v.push_back(cPMOP(o)->op_pmreplstart);
    }
    return v;
}

// What the op carries besides its flags: a constant's value, a glob's
// name, a target slot, a label.
std::string sv_detail(SV* sv) {
    char buf[64];
    if (!sv)
        return "null";
    if (SvROK(sv))
        return "RV";
    U32 f = SvFLAGS(sv);
    // The integer flag is tested first, then the number, then the string, so a scalar holding both
    // an integer and a string prints as IV.
    if (f & SVF_INT_OK) {
        std::snprintf(buf, sizeof buf, "IV %d", static_cast<int>(SvIVX(sv)));
        return buf;
    }
    if (f & SVF_NUM_OK) {
        std::snprintf(buf, sizeof buf, "NV %.15g", SvNVX(sv));
        return buf;
    }
    // The length comes from SvCUR, so a string with embedded NUL bytes is dumped whole.
    if (f & SVF_STR_OK)
        return "PV \"" + std::string(SvPVX(sv), SvCUR(sv)) + "\"";
    return "undef";
}

// The first matching type or trait decides the detail. An empty result makes op_dump_line leave
// out the parentheses.
std::string op_dump_detail(OP* o) {
    char buf[64];
    int t = o->op_type;
    if (t == OP_const)
        return sv_detail(cSVOP(o)->op_sv);
    if (op_has_trait(t, OPTRAIT_HOLDS_GLOB)) {
        GV* gv = cGVOP(o)->op_gv;
        // The type is checked before GvNAME is read, so a null or a scalar that is not a glob
        // gives "?".
        return gv && SvTYPE(gv) == SVt_PVGV ? std::string("*") + GvNAME(gv) : std::string("?");
    }
    if (op_has_trait(t, OPTRAIT_STATEMENT)) {
        std::snprintf(buf, sizeof buf, "line %u", cCOP(o)->cop_line);
        return buf;
    }
    if (op_has_trait(t, OPTRAIT_PATTERN)) {
        if (!cPMOP(o)->op_pmflags)
            return std::string();
        std::snprintf(buf, sizeof buf, "pmflags 0x%04x", cPMOP(o)->op_pmflags);
        return buf;
    }
    if (op_has_trait(t, OPTRAIT_LOOP_EXIT)) {
        if (loop_exit_has_label(o) && cPVOP(o)->op_pv)
            return std::string("label \"") + cPVOP(o)->op_pv + "\"";
        return std::string();
    }
    if (op_has_trait(t, OPTRAIT_PAD_VARIABLE)) {
        std::snprintf(buf, sizeof buf, "targ %u", o->op_targ);
        return buf;
    }
    return std::string();
}

// Siblings are handled by the loop and only children by recursion, so the call depth grows with
// nesting and not with the length of a list.
void dump_tree(std::string& out, OP* o, int depth) {
    for (; o; o = o->op_sibling) {
        out.append(static_cast<size_t>(depth) * 2, ' ');
        out += op_dump_line(o);
        out += '\n';
        if (o->op_flags & OPFLAG_HAS_CHILDREN)
            dump_tree(out, cUNOP(o)->op_first, depth + 1);
    }
}

} // namespace

std::string op_dump_line(OP* o) {
    std::string out;
    if (!o)
        return "(null)";
    int t = o->op_type;
    out += t < maxo ? op_name[t] : "?";
    // A nulled op keeps its former type in op_targ, which is why the value indexes op_name here.
    // Zero means there is no former type to show.
    if (t == OP_null && o->op_targ && o->op_targ < static_cast<U32>(maxo)) {
        out += "(ex-";
        out += op_name[o->op_targ];
        out += ')';
    }
    append_flags(out, o->op_flags);
    if (o->op_private) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " p=0x%02x", o->op_private);
        out += buf;
    }
    std::string detail = op_dump_detail(o);
    if (!detail.empty())
        out += " (" + detail + ")";
    return out;
}

std::string op_dump_tree(OP* root) {
    std::string out;
    if (!root)
        return out;
    OP* saved = root->op_sibling;   // dump only this tree, not its siblings
    // dump_tree prints the whole sibling chain it is given, so the root is cut off from its
    // siblings for the call and joined again afterwards.
    root->op_sibling = nullptr;
    dump_tree(out, root, 0);
    root->op_sibling = saved;
    return out;
}

std::string op_dump_thread(OP* start) {
    std::string out;
    std::unordered_map<OP*, bool> seen;
    // The seen test ends the walk when a loop leads back to an op already printed.
    for (OP* o = start; o && !seen[o]; o = o->op_next) {
        seen[o] = true;
        if (!out.empty())
            out += ' ';
        out += o->op_type < maxo ? op_name[o->op_type] : "?";
    }
    return out;
}

std::string op_dump_exec(OP* start) {
    // First pass: number every reachable op, main thread first, then the
    // branches in the order they were met.
    std::unordered_map<OP*, int> num;
    std::vector<OP*> order;
    std::deque<OP*> pending;
    pending.push_back(start);
    while (!pending.empty()) {
        OP* o = pending.front();
        pending.pop_front();
        // Stops at the end of a thread or where it joins one already numbered. An op queued twice
        // is therefore listed once, and a null start lists nothing.
        for (; o && !num.count(o); o = o->op_next) {
            num[o] = static_cast<int>(order.size()) + 1;
            order.push_back(o);
            for (OP* s : other_successors(o))
                if (s)
                    pending.push_back(s);
        }
    }
    std::string out;
    char buf[32];
    for (size_t i = 0; i < order.size(); ++i) {
        OP* o = order[i];
        std::snprintf(buf, sizeof buf, "#%zu ", i + 1);
        out += buf;
        out += op_dump_line(o);
        for (OP* s : other_successors(o)) {
            if (s) {
                // The first pass queued every non-null successor, so each has a number by now,
                // even one listed further down.
                std::snprintf(buf, sizeof buf, " -> #%d", num[s]);
                out += buf;
            }
        }
        // Mark a jump: op_next is not the op listed next.
        if (!o->op_next)
            out += " => end";
        else if (i + 1 >= order.size() || order[i + 1] != o->op_next) {
            std::snprintf(buf, sizeof buf, " => #%d", num[o->op_next]);
            out += buf;
        }
        out += '\n';
    }
    return out;
}

} // namespace zarn
