// Rewrites instructions that reach a variable of the library so that they
// go through its global offset table slot, __GOT_name, with a borrowed
// scratch register saved around them.
#include "slotfix/slotfix.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace slotkit {

// Walks the shared list of assembly lines, parses each tab-indented instruction into one reused
// record, and edits the list in place when an operand names a listed variable. parse_operand cuts
// text into tokens, classify_operands marks those to rewrite, and fixup emits the setup lines and
// replaces the instruction. The scratch register stays borrowed across neighbouring rewritten
// instructions, so usereg and reg_contains carry over from line to line, and restore_register has
// to run before a line that may need the register's own value. The static symbols and variable
// lists must be complete before fixassy starts.
enum { MAX_OPS = 3, MAX_TOKENS = 10, MAX_MNEMONIC = 31 };

// Only 'G' tokens are rewritten: the name, with or without a leading '$', of a listed variable
// that is not static in this file. 'g' is text that passes through as it is, such as a jump target
// or an operand that fixup has already rebuilt.
struct token {
    char type;  // 0 text, a separator, a register letter, 'L', '#', 'G' or 'g'
    std::string text;
};

struct operand {
    int ntok;
    int regs;   // registers named: %eax 1, %ebx 2, %ecx 4, %edx 8, others 0x10
    int nfix;   // tokens to rewrite
    int paren;  // a memory reference through a base or index
    token tok[MAX_TOKENS];
};

struct instr {
    char mnem[MAX_MNEMONIC + 1];
    int nfix;
    int stack;  // 1 names %esp; 0x10 a push, 0x20 a pop
    int nops;
    operand op[MAX_OPS];
};

static instr ins;

// Index into regs is the register number; its mask bit is 1 << number.
static const char* const regs[4] = {"%eax", "%ebx", "%ecx", "%edx"};
static const char* const regs16[4] = {"%ax", "%bx", "%cx", "%dx"};
static const char* const regs8[4] = {"%al", "%bl", "%cl", "%dl"};
static const int reg_order[4] = {1, 0, 2, 3};  // %ebx first: the compiler uses it least

// Low four bits hold the register number: 0x11 is %ebx saved by a push, 1 is %ebx saved in
// __REG_SAVE__, and -1 means nothing is borrowed.
static int usereg = -1;  // number, + 0x10 pushed, + 0x20 already given back
// Text of the load line whose result the borrowed register still holds, or empty. It has to be
// cleared whenever the register is changed or given back, or load_slot would skip a load that is
// needed.
static std::string reg_contains;
int moved, moved2;

static std::string current_line() {
    std::string s = fpnt->text;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

[[noreturn]] static void unable() {
    fprintf(stderr, "Unable to rewrite this instruction:%s \n", current_line().c_str());
    if (on_error) on_error();
    exit(1);
}

[[noreturn]] static void confused() {
    printf("Error, confused by :%s\n", current_line().c_str());
    fflush(stdout);
    if (on_error) on_error();
    exit(1);
}

// Successive calls come out in call order, since insert_before moves fprev on to the line it has
// just added.
static void emit(const std::string& s) { insert_before(s.c_str()); }

// Gives the borrowed register its own value back ahead of the current line; with nothing borrowed
// it does nothing, so callers need not check. popl and movl leave the flags alone, so the restore
// may stand between a compare and its jump.
static void restore_register() {
    if (usereg == -1) return;
    int r = usereg & 0xf;
    if (usereg & 0x20) {
        // the pushed copy was exchanged back already
    } else if (usereg & 0x10) {
        emit(std::string("\tpopl ") + regs[r] + "\n");
    } else {
        emit(std::string("\tmovl __REG_SAVE__,") + regs[r] + "\n");
        moved++;
    }
    usereg = -1;
    reg_contains.clear();
}

static void cleanup(instr& i) {
    i.mnem[0] = 0;
    i.nfix = i.stack = i.nops = 0;
    for (operand& o : i.op) {
        o.ntok = o.regs = o.nfix = o.paren = 0;
        for (token& t : o.tok) {
            t.type = 0;
            t.text.clear();
        }
    }
}

static std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Splits an operand into text and separator tokens; false when it has more
// tokens than the record holds.
static bool parse_operand(const std::string& text, operand& o) {
    // "_x+4(%eax)" becomes six tokens, _x + 4 ( %eax ), while "-4(%ebp)" starts with the single
    // token -4.
    std::string cur;
    auto flush = [&]() -> bool {
        std::string t = trim(cur);
        cur.clear();
        if (t.empty()) return true;
        if (o.ntok >= MAX_TOKENS) return false;
        o.tok[o.ntok].type = 0;
        o.tok[o.ntok++].text = t;
        return true;
    };
    for (char c : text) {
        if (strchr("()*+,-", c)) {
            // a sign at the start of the operand or after '$' is part of a number
            if (c == '-' && ((o.ntok == 0 && trim(cur).empty()) || trim(cur) == "$")) {
                cur += c;
                continue;
            }
            if (!flush()) return false;
            if (o.ntok >= MAX_TOKENS) return false;
            o.tok[o.ntok].type = c;
            o.tok[o.ntok++].text = std::string(1, c);
            if (c == '(') o.paren = 1;
        } else {
            cur += c;
        }
    }
    return flush();
}

static bool is_number(const char* p) {
    if (*p == '-') p++;
    const char* start;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        start = p;
        while (isxdigit((unsigned char)*p)) p++;
    } else {
        start = p;
        while (isdigit((unsigned char)*p)) p++;
    }
    if (p == start) return false;
    while (*p == ' ' || *p == '\t') p++;
    return *p == 0;
}

// Goes by the letters after '%' and an optional 'e', so %eax, %ax and %al all set mask 1 and keep
// %eax from being chosen as scratch. Index, base and stack pointers share 0x10, which matches none
// of the four candidates.
static void classify_register(instr& i, operand& o, token& t) {
    const char* p = t.text.c_str() + 1;
    if (*p == 'e') p++;
    char letter = 'F';
    int mask = 0;
    switch (p[0]) {
    case 'a': letter = 'a', mask = 1; break;
    case 'b':
        if (p[1] == 'p') letter = 'B', mask = 0x10;
        else letter = 'b', mask = 2;
        break;
    case 'c': letter = 'c', mask = 4; break;
    case 'd':
        if (p[1] == 'i') letter = 'D', mask = 0x10;
        else letter = 'd', mask = 8;
        break;
    case 's':
        if (p[1] == 'i') letter = 'S', mask = 0x10;
        else if (p[1] == 'p') letter = 's', mask = 0x10, i.stack |= 1;
        break;
    }
    t.type = letter;
    o.regs |= mask;
}

static bool is_register_type(char c) { return c && strchr("abcdSDBsF", c); }

// The order of the tests matters: static names are settled before is_var is asked, so a static
// symbol that shares its name with a listed variable is left alone. A leading '$' is skipped for
// the lookup but stays in the token's text.
static void classify_operands(instr& i) {
    for (int n = 0; n < i.nops; n++) {
        operand& o = i.op[n];
        for (int k = 0; k < o.ntok; k++) {
            token& t = o.tok[k];
            if (t.type) continue;
            if (t.text[0] == '%') {
                classify_register(i, o, t);
                continue;
            }
            const char* p = t.text.c_str();
            if (*p == '$') p++;
            if (*p == 'L') {
                t.type = 'L';
            } else if (is_number(p)) {
                t.type = '#';
            } else if (find_static(p)) {
                t.type = 'g';
            } else if (i.mnem[0] == 'j' && o.ntok == 1) {
                // A jump straight to a name is one token and needs no slot. An indirect jmp *_x
                // has two tokens and goes on to the is_var test.
                t.type = 'g';
            } else if (strcmp(i.mnem, "call") == 0 && o.ntok == 1) {
                if (findgbl(vars, p)) error("Function %s incorrectly listed in jump.vars\n", p);
                t.type = 'g';
            } else if (!is_var(p)) {
                t.type = 'g';
            } else {
                t.type = 'G';
                o.nfix++;
                i.nfix++;
            }
        }
    }
}

static std::string operand_text(const operand& o) {
    std::string s;
    for (int k = 0; k < o.ntok; k++) s += o.tok[k].text;
    return s;
}

static std::string rebuild(const instr& i) {
    std::string s = "\t";
    s += i.mnem;
    s += ' ';
    for (int n = 0; n < i.nops; n++) {
        if (n) s += ',';
        s += operand_text(i.op[n]);
    }
    return s + "\n";
}

// Skips the load when the register still holds this slot's content from an earlier instruction.
// The whole line is compared, so both variable and register must match.
static void load_slot(const std::string& name, int r) {
    std::string load = "\tmovl __GOT_" + name + "," + regs[r] + "\n";
    if (reg_contains == load) return;
    emit(load);
    reg_contains = load;
}

// Returns the first register in reg_order whose mask bit is clear, or -1. With used 2 (%ebx is
// named) the answer is 0, %eax. A non-negative after starts the search behind that register, which
// gives spill a second one distinct from the scratch.
static int choose_register(int used, int after) {
    int k = 0;
    if (after >= 0) {
        while (reg_order[k] != after) k++;
        k++;
    }
    for (; k < 4; k++)
        if (!(used & (1 << reg_order[k]))) return reg_order[k];
    return -1;
}

// Exactly one suffix letter is required, so movsbl is refused: spill picks the width of the second
// register from that letter.
static bool is_split_mnemonic(const char* m) {
    return (strncmp(m, "mov", 3) == 0 || strncmp(m, "cmp", 3) == 0) && m[3] && strchr("bwl", m[3]) &&
           m[4] == 0;
}

// mov/cmp with a variable on both sides: the first goes through a second
// register, on its own line, and the instruction follows with that register.
static void spill(instr& i, int scratch, int used) {
    // For cmpl _a,_b with %ebx as scratch, %eax is saved, this line turns into movl _a,%eax, and
    // cmpl %eax,_b plus the restore of %eax are added behind it. fixassy then reaches the added
    // cmpl as an instruction with one variable and rewrites it in turn.
    if (i.nops != 2 || i.op[0].nfix != 1 || i.op[1].nfix != 1) unable();
    int second = choose_register(used, scratch);
    if (second < 0) error("Ran out of registers in instruction %s\n", current_line().c_str());
    char suffix = i.mnem[3];
    const char* name = suffix == 'l' ? regs[second] : suffix == 'w' ? regs16[second] : regs8[second];
    std::string restore;
    if (i.stack) {
        emit(std::string("\tmovl ") + regs[second] + ",__REG_SAVE2__\n");
        restore = std::string("\tmovl __REG_SAVE2__,") + regs[second] + "\n";
        moved2++;
    } else {
        // The scratch register must go back before the second one is pushed. The second's popl
        // comes last, so a scratch copy lying under it on the stack would be popped in the wrong
        // order.
        restore_register();
        emit(std::string("\tpushl ") + regs[second] + "\n");
        restore = std::string("\tpopl ") + regs[second] + "\n";
    }
    // Uses the original mnemonic and second operand, so it has to be built before both are
    // overwritten below.
    std::string rest = std::string("\t") + i.mnem + " " + name;
    for (int n = 1; n < i.nops; n++) rest += "," + operand_text(i.op[n]);
    rest += "\n";
    line* l = insert_after(fpnt, rest.c_str());
    insert_after(l, restore.c_str());

    i.mnem[0] = 'm', i.mnem[1] = 'o', i.mnem[2] = 'v';
    operand& o = i.op[1];
    o = operand{};
    o.ntok = 1;
    o.tok[0].type = suffix == 'l' ? "abcd"[second] : 'F';
    o.tok[0].text = name;
    o.regs = 1 << second;
    i.nfix = i.op[0].nfix;
}

// Replaces the variable reference by one through the scratch register: movl _x+4,%eax becomes
// pushl %ebx, movl __GOT__x,%ebx, pushf, addl $4,%ebx, popf, movl (%ebx),%eax. %ebx is given back
// by restore_register at a later line, so a run of such instructions can share one save.
static void fixup(instr& i) {
    if (strncmp(i.mnem, "push", 4) == 0) i.stack += 0x10;
    else if (strncmp(i.mnem, "pop", 3) == 0) i.stack += 0x20;
    int used = 0;
    for (int n = 0; n < i.nops; n++) used |= i.op[n].regs;
    int r = choose_register(used, -1);
    if (r < 0) unable();
    // A register given back by an xchg is no longer saved: save it anew.
    if (usereg != -1 && ((usereg & 0xf) != r || i.stack || (usereg & 0x20))) restore_register();
    if (i.nfix >= 2) {
        if (!is_split_mnemonic(i.mnem)) unable();
        spill(i, r, used);
    }
    bool pushl = strcmp(i.mnem, "pushl") == 0;
    if (usereg == -1) {
        if (i.stack && !pushl) {
            // A push would move %esp under an instruction that depends on it, so a static word
            // takes the register. popl _x becomes movl %ebx,__REG_SAVE__, movl __GOT__x,%ebx, popl
            // (%ebx).
            emit(std::string("\tmovl ") + regs[r] + ",__REG_SAVE__\n");
            moved++;
            usereg = r;
        } else {
            // For pushl, the stack word that holds the saved register later receives the pushed
            // value.
            emit(std::string("\tpushl ") + regs[r] + "\n");
            usereg = r | 0x10;
        }
    }
    const std::string reg = regs[r];
    bool flags_saved = false;
    auto changes_register = [&](const std::string& s) {
        // addl and subl alter flags that a following instruction may test, so they are saved
        // before the first change. Afterwards the register no longer equals the slot's content,
        // hence the cleared reg_contains.
        if (!flags_saved) emit("\tpushf\n");
        flags_saved = true;
        emit(s);
        reg_contains.clear();
    };
    bool push_paren = false, push_mem = false;
    for (int n = 0; n < i.nops; n++) {
        operand& o = i.op[n];
        if (!o.nfix) continue;
        int g = 0;
        while (o.tok[g].type != 'G') g++;
        std::string out;
        for (int k = 0; k < g; k++) out += o.tok[k].text;
        const std::string& sym = o.tok[g].text;
        // The slot holds the variable's address, so $_x becomes the register itself and _x a
        // memory reference through it.
        bool imm = sym[0] == '$';
        load_slot(imm ? sym.substr(1) : sym, r);
        int k = g + 1;
        if (k < o.ntok && (o.tok[k].type == '+' || o.tok[k].type == '-')) {
            if (k + 1 >= o.ntok || o.tok[k + 1].type != '#') confused();
            changes_register(std::string(o.tok[k].type == '+' ? "\taddl $" : "\tsubl $") +
                             o.tok[k + 1].text + "," + reg + "\n");
            k += 2;
        }
        bool paren = false;
        if (k < o.ntok && o.tok[k].type == '(') {
            std::vector<std::string> parts(1);
            k++;
            while (k < o.ntok && o.tok[k].type != ')') {
                if (o.tok[k].type == ',') parts.emplace_back();
                else parts.back() += o.tok[k].text;
                k++;
            }
            if (k >= o.ntok || parts.size() > 3) confused();
            k++;
            // The scratch register takes the base's place, so a named base is added in.
            // _tab(,%eax,4) needs no addition and becomes (%ebx,%eax,4).
            if (!parts[0].empty()) changes_register("\taddl " + parts[0] + "," + reg + "\n");
            out += "(" + reg;
            for (size_t p = 1; p < parts.size(); p++) out += "," + parts[p];
            out += ")";
            paren = true;
        } else if (k < o.ntok) {
            confused();
        } else {
            out += imm ? reg : "(" + reg + ")";
        }
        o.ntok = 1;
        o.tok[0].type = 'g';
        o.tok[0].text = out;
        if (pushl) {
            if (imm && paren) unable();
            push_paren = paren;
            push_mem = !imm && !paren;
        }
    }
    // Has to come before the instruction, which may read the flags, and before the exchange below,
    // which expects the saved register on top of the stack.
    if (flags_saved) emit("\tpopf\n");

    if (pushl) {
        // The pushed copy of the register is swapped with the value.
        if (push_mem) emit("\tmovl (" + reg + ")," + reg + "\n");
        if (push_paren) {
            std::string mem = i.op[0].tok[0].text;
            strcpy(i.mnem, "movl");
            i.nops = 2;
            i.op[1] = operand{};
            i.op[1].ntok = 1;
            i.op[1].tok[0].type = 'g';
            i.op[1].tok[0].text = reg;
            // fixassy visits this added line next and calls restore_register, which emits nothing
            // because of the 0x20 bit set below.
            insert_after(fpnt, ("\txchg " + reg + ",(%esp)\n").c_str());
        } else {
            // pushl _x ends as pushl %ebx, movl __GOT__x,%ebx, movl (%ebx),%ebx, xchg %ebx,(%esp):
            // the value is left on the stack and %ebx has its old content again.
            strcpy(i.mnem, "xchg");
            i.nops = 2;
            i.op[0].tok[0].text = reg;
            i.op[1] = operand{};
            i.op[1].ntok = 1;
            i.op[1].tok[0].type = 'g';
            i.op[1].tok[0].text = "(%esp)";
        }
        usereg |= 0x20;
        reg_contains.clear();
    }
    replace_text(fpnt, rebuild(i).c_str());
}

// Splits at commas outside parentheses; false when there are too many.
static bool split_operands(const std::string& text, std::vector<std::string>& ops) {
    int depth = 0;
    std::string cur;
    for (char c : text) {
        if (c == '(') depth++;
        if (c == ')' && depth > 0) depth--;
        if (c == ',' && depth == 0) {
            ops.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    ops.push_back(cur);
    return ops.size() <= MAX_OPS;
}

// An instruction too large for the record: fine unless it names a variable.
static void too_complex(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = text[i];
        if (isalpha(c) || c == '_' || c == '$' || c == '.') {
            size_t j = i;
            while (j < text.size() && (isalnum((unsigned char)text[j]) || strchr("_$.", text[j])))
                j++;
            std::string word = text.substr(i, j - i);
            if (word[0] == '$') word.erase(0, 1);
            if (!word.empty() && is_var(word.c_str()) && !find_static(word.c_str())) unable();
            i = j;
        } else {
            i++;
        }
    }
    restore_register();
}

static void do_instruction() {
    const char* body = fpnt->text + 1;
    size_t len = strcspn(body, " \t\n");
    if (len > MAX_MNEMONIC) {
        too_complex(body);
        return;
    }
    std::string text = body + len;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // The comment is cut for parsing only; a line that gets rewritten loses it, the others keep
    // their text.
    size_t comment = text.find("//");
    if (comment != std::string::npos) text.erase(comment);
    text = trim(text);
    if (text.empty()) {
        // An instruction without operands may still use registers it does not name, so the
        // borrowed one goes back first.
        restore_register();
        return;
    }
    cleanup(ins);
    memcpy(ins.mnem, body, len);
    ins.mnem[len] = 0;
    std::vector<std::string> ops;
    if (!split_operands(text, ops)) {
        too_complex(text);
        return;
    }
    ins.nops = (int)ops.size();
    for (int n = 0; n < ins.nops; n++) {
        if (!parse_operand(ops[n], ins.op[n])) {
            too_complex(text);
            return;
        }
    }
    classify_operands(ins);

    // $var as a whole operand beside registers only: the slot holds the address.
    bool changed = false;
    // movl $_x,%eax becomes movl __GOT__x,%eax without a scratch register. The slot is a memory
    // operand, so the other operands must be plain registers; pushl $_x has no others and
    // qualifies too.
    for (int n = 0; n < ins.nops; n++) {
        operand& o = ins.op[n];
        if (o.ntok != 1 || o.tok[0].type != 'G' || o.tok[0].text[0] != '$') continue;
        bool others_registers = true;
        for (int m = 0; m < ins.nops; m++)
            if (m != n && (ins.op[m].ntok != 1 || !is_register_type(ins.op[m].tok[0].type)))
                others_registers = false;
        if (!others_registers) continue;
        restore_register();
        o.tok[0].text = "__GOT_" + o.tok[0].text.substr(1);
        o.tok[0].type = 'g';
        o.nfix--;
        ins.nfix--;
        changed = true;
    }
    if (ins.nfix == 0) {
        restore_register();
        if (changed) replace_text(fpnt, rebuild(ins).c_str());
        return;
    }
    fixup(ins);
}

void fixassy() {
    usereg = -1;
    reg_contains.clear();
    fprev = nullptr;
    // Lines that spill and fixup insert behind fpnt are visited as well, since next is read after
    // the body has run.
    for (fpnt = head; fpnt; fprev = fpnt, fpnt = fpnt->next) {
        const char* t = fpnt->text;
        if (t[0] != '\t') {
            // Control can reach a label from places where nothing is borrowed, so the register
            // goes back before it.
            restore_register();
            continue;
        }
        if (t[1] == '/' && t[2] == '/') continue;
        if (t[1] == '.' || t[1] == '\n' || t[1] == 0) {
            restore_register();
            continue;
        }
        do_instruction();
        cleanup(ins);
    }
    restore_register();  // fpnt is null: appended at the end
    if (moved) insert_before(".lcomm __REG_SAVE__,4\n");
    if (moved2) insert_before(".lcomm __REG_SAVE2__,4\n");
}

}  // namespace slotkit
