/* The language's grammar. Every action builds ops through the constructors
   of the op-construction layer; the lexer supplies finished term ops and op
   types as token values. Token numbers are fixed: the lexer returns them
   as plain integers (compiler/toke.h). */

%code requires {
#include "compiler/toke.h"
}

%code top {
/* Before bison renames yyparse and yylex: the glue and the lexer keep
   their own names. The C headers the parser includes come first too, so
   that the parser itself can live in namespace zarn. */
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "compiler/grammar_glue.h"
}

%code {
/* The parser's body, up to the epilogue, is inside namespace zarn. */
ZARN_GRAM_NAMESPACE_BEGIN
}

%define api.pure full
%define api.prefix {zarn_gram_}
%define api.value.type {zarn::TokenValue}
%define parse.error simple

/* Token kinds, in code order. */
%token <opval> TK_BAREWORD 257
%token <opval> TK_METHOD_NAME 258
%token <opval> TK_METHOD_CALL_PAREN 259
%token <opval> TK_TERM 260
%token <opval> TK_PATTERN_OP 261
%token <opval> TK_LEXICAL_VAR 262
%token <opval> TK_SUB_NOARGS 263
%token <opval> TK_SUB_UNARY 264
%token <opval> TK_SUB_BLOCKARG 265
%token <pval>  TK_LABEL 266
%token <ival>  TK_FORMAT 267
%token <ival>  TK_SUB 268
%token <ival>  TK_ANON_SUB 269
%token <ival>  TK_PACKAGE 270
%token <ival>  TK_USE 271
%token <ival>  TK_WHILE 272
%token <ival>  TK_UNTIL 273
%token <ival>  TK_IF 274
%token <ival>  TK_UNLESS 275
%token <ival>  TK_ELSE 276
%token <ival>  TK_ELSIF 277
%token <ival>  TK_CONTINUE 278
%token <ival>  TK_FOR 279
%token <ival>  TK_LOOP_CONTROL 280
%token <ival>  TK_RANGE 281
%token <ival>  TK_FUNC_NULLARY 282
%token <ival>  TK_FUNC_UNARY_PAREN 283
%token <ival>  TK_FUNC_PAREN 284
%token <ival>  TK_RELATIONAL 285
%token <ival>  TK_EQUALITY 286
%token <ival>  TK_MULTIPLICATIVE 287
%token <ival>  TK_ADDITIVE 288
%token <ival>  TK_ARRAY_LAST_INDEX 289
%token <ival>  TK_DO 290
%token <ival>  TK_LOCAL 291
%token <ival>  TK_HASH_BRACE 292
%token <ival>  TK_SUB_CALL_NOAMP 293
%token <ival>  TK_LOW_OR 294
%token <ival>  TK_LOW_AND 295
%token <ival>  TK_LOW_NOT 296
%token <ival>  TK_LIST_OP 297
%token <ival>  TK_ASSIGN 298
%token <ival>  TK_OR_OR 299
%token <ival>  TK_AND_AND 300
%token <ival>  TK_BIT_OR 301
%token <ival>  TK_BIT_AND 302
%token <ival>  TK_NAMED_UNARY 303
%token <ival>  TK_SHIFT 304
%token <ival>  TK_MATCH 305
%token <ival>  TK_NEGATE 306
%token <ival>  TK_BACKSLASH 307
%token <ival>  TK_POWER 308
%token <ival>  TK_PRE_INC 309
%token <ival>  TK_PRE_DEC 310
%token <ival>  TK_POST_INC 311
%token <ival>  TK_POST_DEC 312
%token <ival>  TK_ARROW 313

%type <ival> BlockStart SubStart
%type <pval> OptLabel
%type <opval> Program Block StatementSeq Statement
%type <opval> LoopStatement CondStatement OptSideEffect ElsePart CommaList Expr Term
%type <opval> ScalarVar ArrayVar HashVar ArrayLength GlobVar AmperCall SimpleStatement
%type <opval> OptCommaList OptExprComma IndirObj OptCondition ListOpCall MethodName
%type <opval> OptPrototype ContinuePart
/* Declarations build no ops of their own. */
%type <ival> Declaration FormatDecl SubDecl PackageDecl UseDecl
%type <ival> ProgStart

/* Values thrown away by error recovery belong to nobody else (a pattern op
   that the lexer is still reading into is freed when the parse ends). */
%destructor { discard_op($$); } <opval>
%destructor { if ($$) safefree($$); } <pval>

/* Precedence, lowest first. */
%left TK_LOW_OR
%left TK_LOW_AND
%right TK_LOW_NOT
%nonassoc TK_LIST_OP
%left ','
%right TK_ASSIGN
%right '?' ':'
%nonassoc TK_RANGE
%left TK_OR_OR
%left TK_AND_AND
%left TK_BIT_OR
%left TK_BIT_AND
%nonassoc TK_EQUALITY
%nonassoc TK_RELATIONAL
%nonassoc TK_NAMED_UNARY TK_LOCAL
%left TK_SHIFT
%left TK_ADDITIVE
%left TK_MULTIPLICATIVE
%left TK_MATCH
%right '!' '~' TK_NEGATE TK_BACKSLASH
%right TK_POWER
%nonassoc TK_PRE_INC TK_PRE_DEC TK_POST_INC TK_POST_DEC
%left TK_ARROW

/* Conflicts left on purpose (bison reports 129 shift/reduce and 2
   reduce/reduce; t/syntax/grammar_conflicts.sh keeps the count): the
   shift/reduce ones are resolved by shifting (subscripts after a complete
   term, operators after `last LABEL` and a unary sub call, commas after a
   comma list); after a list operator a bareword followed by `[` is a term,
   not an indirect object (the earlier rule wins), and a scalar variable
   there followed by `[` starts a subscript (the shift wins over both
   reductions, which bison counts as the second reduce/reduce conflict). */


%start Program

%%

ProgStart
    : %empty
        { expect = EX_STATEMENT; $$ = 0; }
    ;

Program
    : ProgStart StatementSeq
        { newPROG($2); $$ = nullptr; }
    ;

Block
    : '{' BlockStart StatementSeq '}'
        { $$ = block_end($<ival>1, $2, $3); }
    ;

BlockStart
    : %empty
        { $$ = block_start(); }
    ;

StatementSeq
    : %empty
        { $$ = nullptr; }
    | StatementSeq Declaration
        { $$ = $1; }
    | StatementSeq Statement
        {
            if ($2)
                fuse_finished_statement($1);
            $$ = append_list(OP_lineseq, $1, $2);
            pad_reset_pending = true;
            if ($1 && $2)
                hints |= HINT_BLOCK_SCOPE;
        }
    ;

Statement
    : OptLabel CondStatement
        { $$ = newSTATEOP(0, $1, $2); }
    | LoopStatement
    | OptLabel ';'
        {
            if ($1) {
                $$ = newSTATEOP(0, $1, newOP(OP_null, 0));
            } else {
                $$ = nullptr;
                copline = COPLINE_NONE;
            }
            expect = EX_STATEMENT;
        }
    | OptLabel SimpleStatement ';'
        { $$ = newSTATEOP(0, $1, $2); expect = EX_STATEMENT; }
    ;

SimpleStatement
    : error
        { $$ = nullptr; }
    | Expr
        { $$ = $1; }
    | Expr TK_IF Expr
        { $$ = newLOGOP(OP_and, 0, $3, $1); }
    | Expr TK_UNLESS Expr
        { $$ = newLOGOP(OP_or, 0, $3, $1); }
    | Expr TK_WHILE Expr
        { $$ = newLOOPOP(OPFLAG_PARENTHESISED, 1, scalar($3), $1); }
    | Expr TK_UNTIL Expr
        { $$ = newLOOPOP(OPFLAG_PARENTHESISED, 1, invert(scalar($3)), $1); }
    ;

ElsePart
    : %empty
        { $$ = nullptr; }
    | TK_ELSE Block
        { $$ = scope($2); }
    | TK_ELSIF '(' Expr ')' Block ElsePart
        {
            copline = $1;
            $$ = newSTATEOP(0, nullptr, newCONDOP(0, $3, scope($5), $6));
            hints |= HINT_BLOCK_SCOPE;
        }
    ;

CondStatement
    : TK_IF '(' Expr ')' Block ElsePart
        { copline = $1; $$ = newCONDOP(0, $3, scope($5), $6); }
    | TK_UNLESS '(' Expr ')' Block ElsePart
        { copline = $1; $$ = newCONDOP(0, invert(scalar($3)), scope($5), $6); }
    | TK_IF Block Block ElsePart
        {
            copline = $1;
            deprecate("if BLOCK BLOCK");
            $$ = newCONDOP(0, scope($2), scope($3), $4);
        }
    | TK_UNLESS Block Block ElsePart
        {
            copline = $1;
            deprecate("unless BLOCK BLOCK");
            $$ = newCONDOP(0, invert(scalar(scope($2))), scope($3), $4);
        }
    ;

ContinuePart
    : %empty
        { $$ = nullptr; }
    | TK_CONTINUE Block
        { $$ = scope($2); }
    ;

LoopStatement
    : OptLabel TK_WHILE '(' OptCondition ')' Block ContinuePart
        {
            copline = $2;
            $$ = newSTATEOP(0, $1, newWHILEOP(0, 1, nullptr, $4, $6, $7));
        }
    | OptLabel TK_UNTIL '(' Expr ')' Block ContinuePart
        {
            copline = $2;
            $$ = newSTATEOP(0, $1, newWHILEOP(0, 1, nullptr, invert(scalar($4)), $6, $7));
        }
    | OptLabel TK_WHILE Block Block ContinuePart
        {
            copline = $2;
            $$ = newSTATEOP(0, $1, newWHILEOP(0, 1, nullptr, scope($3), $4, $5));
        }
    | OptLabel TK_UNTIL Block Block ContinuePart
        {
            copline = $2;
            $$ = newSTATEOP(0, $1,
                            newWHILEOP(0, 1, nullptr, invert(scalar(scope($3))), $4, $5));
        }
    | OptLabel TK_FOR ScalarVar '(' Expr ')' Block ContinuePart
        { $$ = newFOROP(0, $1, $2, mod($3, OP_enterloop), $5, $7, $8); }
    | OptLabel TK_FOR '(' Expr ')' Block ContinuePart
        { $$ = newFOROP(0, $1, $2, nullptr, $4, $6, $7); }
    | OptLabel TK_FOR '(' OptSideEffect ';' OptCondition ';' OptSideEffect ')' Block
        {
            copline = $2;
            // Both statements carry the label; each statement op owns its
            // copy, so the initialiser gets a duplicate.
            $$ = append_elem(OP_lineseq,
                             newSTATEOP(0, $1 ? savepv($1) : nullptr, scalar($4)),
                             newSTATEOP(0, $1,
                                        newWHILEOP(0, 1, nullptr, scalar($6), $10,
                                                   scalar($8))));
        }
    | OptLabel Block ContinuePart
        { $$ = newSTATEOP(0, $1, newWHILEOP(0, 1, nullptr, nullptr, $2, $3)); }
    ;

OptSideEffect
    : %empty
        { $$ = nullptr; }
    | SimpleStatement
    ;

OptCondition
    : %empty
        { $$ = constant_one(); }
    | Expr
    ;

OptLabel
    : %empty
        { $$ = nullptr; }
    | TK_LABEL
    ;

Declaration
    : FormatDecl
        { $$ = 0; }
    | SubDecl
        { $$ = 0; }
    | PackageDecl
        { $$ = 0; }
    | UseDecl
        { $$ = 0; }
    ;

FormatDecl
    : TK_FORMAT SubStart TK_BAREWORD Block
        { newFORM($2, $3, $4); $$ = 0; }
    | TK_FORMAT SubStart Block
        { newFORM($2, nullptr, $3); $$ = 0; }
    ;

SubDecl
    : TK_SUB SubStart TK_BAREWORD OptPrototype Block
        { ZARN_GRAM_GUARD(5, newSUB($2, $3, $4, $5)); $$ = 0; }
    | TK_SUB SubStart TK_BAREWORD OptPrototype ';'
        { ZARN_GRAM_GUARD(5, newSUB($2, $3, $4, nullptr)); expect = EX_STATEMENT; $$ = 0; }
    ;

OptPrototype
    : %empty
        { $$ = nullptr; }
    | TK_TERM
    ;

SubStart
    : %empty
        { $$ = start_subparse(); }
    ;

PackageDecl
    : TK_PACKAGE TK_BAREWORD ';'
        { package($2); $$ = 0; }
    | TK_PACKAGE ';'
        { package(nullptr); $$ = 0; }
    ;

UseDecl
    : TK_USE SubStart TK_BAREWORD OptCommaList ';'
        { ZARN_GRAM_GUARD(5, utilize($1, $2, $3, $4)); $$ = 0; }
    ;

Expr
    : Expr TK_LOW_AND Expr
        { $$ = newLOGOP(OP_and, 0, $1, $3); }
    | Expr TK_LOW_OR Expr
        { $$ = newLOGOP($2, 0, $1, $3); }
    | CommaList
    ;

CommaList
    : CommaList ','
        { $$ = $1; }
    | CommaList ',' Term
        { $$ = append_elem(OP_list, $1, $3); }
    | Term
    ;

ListOpCall
    : TK_LIST_OP IndirObj CommaList
        {
            $$ = convert($1, OPFLAG_STACKED_OPERAND,
                         prepend_elem(OP_list, newGVREF($1, $2), $3));
        }
    | TK_FUNC_PAREN '(' IndirObj Expr ')'
        {
            $$ = convert($1, OPFLAG_STACKED_OPERAND,
                         prepend_elem(OP_list, newGVREF($1, $3), $4));
        }
    | Term TK_ARROW MethodName '(' OptExprComma ')'
        {
            $$ = convert(OP_entersub, OPFLAG_STACKED_OPERAND,
                         append_elem(OP_list, prepend_elem(OP_list, $1, $5),
                                     newUNOP(OP_method, 0, $3)));
        }
    | TK_METHOD_NAME IndirObj OptCommaList
        {
            $$ = convert(OP_entersub, OPFLAG_STACKED_OPERAND,
                         append_elem(OP_list, prepend_elem(OP_list, $2, $3),
                                     newUNOP(OP_method, 0, $1)));
        }
    | TK_METHOD_CALL_PAREN IndirObj '(' OptExprComma ')'
        {
            $$ = convert(OP_entersub, OPFLAG_STACKED_OPERAND,
                         append_elem(OP_list, prepend_elem(OP_list, $2, $4),
                                     newUNOP(OP_method, 0, $1)));
        }
    | TK_LIST_OP OptCommaList
        { $$ = convert($1, 0, $2); }
    | TK_FUNC_PAREN '(' OptExprComma ')'
        { $$ = convert($1, 0, $3); }
    | TK_SUB_BLOCKARG SubStart Block OptCommaList
        {
            $$ = newUNOP(OP_entersub, OPFLAG_STACKED_OPERAND,
                         append_elem(OP_list,
                                     prepend_elem(OP_list, newANONSUB($2, nullptr, $3), $4),
                                     $1));
        }
    ;

MethodName
    : TK_METHOD_NAME
    | ScalarVar
    ;

Term
    : Term TK_ASSIGN Term
        { $$ = newASSIGNOP(OPFLAG_STACKED_OPERAND, $1, $2, $3); }
    | Term TK_POWER Term
        { $$ = newBINOP($2, 0, scalar($1), scalar($3)); }
    | Term TK_MULTIPLICATIVE Term
        {
            // A repeated list keeps list context on the left.
            if ($2 != OP_repeat)
                scalar($1);
            $$ = newBINOP($2, 0, $1, scalar($3));
        }
    | Term TK_ADDITIVE Term
        { $$ = newBINOP($2, 0, scalar($1), scalar($3)); }
    | Term TK_SHIFT Term
        { $$ = newBINOP($2, 0, scalar($1), scalar($3)); }
    | Term TK_RELATIONAL Term
        { $$ = newBINOP($2, 0, scalar($1), scalar($3)); }
    | Term TK_EQUALITY Term
        { $$ = newBINOP($2, 0, scalar($1), scalar($3)); }
    | Term TK_BIT_AND Term
        { $$ = newBINOP($2, 0, scalar($1), scalar($3)); }
    | Term TK_BIT_OR Term
        { $$ = newBINOP($2, 0, scalar($1), scalar($3)); }
    | Term TK_RANGE Term
        { $$ = newRANGE($2, scalar($1), scalar($3)); }
    | Term TK_AND_AND Term
        { $$ = newLOGOP(OP_and, 0, $1, $3); }
    | Term TK_OR_OR Term
        { $$ = newLOGOP(OP_or, 0, $1, $3); }
    | Term '?' Term ':' Term
        { $$ = newCONDOP(0, $1, $3, $5); }
    | Term TK_MATCH Term
        { $$ = bind_match($2, $1, $3); }
    | '-' Term %prec TK_NEGATE
        { $$ = newUNOP(OP_negate, 0, scalar($2)); }
    | '+' Term %prec TK_NEGATE
        { $$ = $2; }
    | '!' Term
        { $$ = newUNOP(OP_not, 0, scalar($2)); }
    | '~' Term
        { $$ = newUNOP(OP_complement, 0, scalar($2)); }
    | TK_BACKSLASH Term
        { $$ = newUNOP(OP_refgen, 0, mod($2, OP_refgen)); }
    | Term TK_POST_INC
        { $$ = newUNOP(OP_postinc, 0, mod(scalar($1), OP_postinc)); }
    | Term TK_POST_DEC
        { $$ = newUNOP(OP_postdec, 0, mod(scalar($1), OP_postdec)); }
    | TK_PRE_INC Term
        { $$ = newUNOP(OP_preinc, 0, mod(scalar($2), OP_preinc)); }
    | TK_PRE_DEC Term
        { $$ = newUNOP(OP_predec, 0, mod(scalar($2), OP_predec)); }
    | TK_LOCAL Term
        { $$ = localize($2, $1); }
    | '(' Expr ')'
        { $$ = sawparens($2); }
    | '(' ')'
        { $$ = sawparens(newNULLLIST()); }
    | '[' Expr ']'
        { $$ = newANONLIST($2); }
    | '[' ']'
        { $$ = newANONLIST(nullptr); }
    | TK_HASH_BRACE Expr ';' '}'
        { $$ = newANONHASH($2); }
    | TK_HASH_BRACE ';' '}'
        { $$ = newANONHASH(nullptr); }
    | TK_ANON_SUB SubStart OptPrototype Block
        { $$ = newANONSUB($2, $3, $4); }
    | ScalarVar
    | GlobVar '{' Expr ';' '}'
        { $$ = newBINOP(OP_gelem, 0, newGVREF(0, $1), $3); }
    | GlobVar
    | ScalarVar '[' Expr ']'
        { $$ = newBINOP(OP_aelem, 0, oopsAV($1), scalar($3)); }
    | Term TK_ARROW '[' Expr ']'
        { $$ = newBINOP(OP_aelem, 0, ref(newAVREF($1), OP_rv2av), scalar($4)); }
    | Term '[' Expr ']'
        {
            assertref($1);
            $$ = newBINOP(OP_aelem, 0, ref(newAVREF($1), OP_rv2av), scalar($3));
        }
    | HashVar
    | ArrayVar
    | ArrayLength
        { $$ = newUNOP(OP_av2arylen, 0, ref($1, OP_av2arylen)); }
    | ScalarVar '{' Expr ';' '}'
        {
            $$ = newBINOP(OP_helem, 0, oopsHV($1), jmaybe($3));
            expect = EX_OPERATOR;
        }
    | Term TK_ARROW '{' Expr ';' '}'
        {
            $$ = newBINOP(OP_helem, 0, ref(newHVREF($1), OP_rv2hv), jmaybe($4));
            expect = EX_OPERATOR;
        }
    | Term '{' Expr ';' '}'
        {
            assertref($1);
            $$ = newBINOP(OP_helem, 0, ref(newHVREF($1), OP_rv2hv), jmaybe($3));
            expect = EX_OPERATOR;
        }
    | '(' Expr ')' '[' Expr ']'
        { $$ = newSLICEOP(0, $5, $2); }
    | '(' ')' '[' Expr ']'
        { $$ = newSLICEOP(0, $4, nullptr); }
    | ArrayVar '[' Expr ']'
        {
            $$ = prepend_elem(OP_aslice, newOP(OP_pushmark, 0),
                              newLISTOP(OP_aslice, 0, list($3), ref($1, OP_aslice)));
        }
    | ArrayVar '{' Expr ';' '}'
        {
            $$ = prepend_elem(OP_hslice, newOP(OP_pushmark, 0),
                              newLISTOP(OP_hslice, 0, list($3), ref(oopsHV($1), OP_hslice)));
            expect = EX_OPERATOR;
        }
    | TK_TERM
    | AmperCall
        { $$ = newUNOP(OP_entersub, 0, scalar($1)); }
    | AmperCall '(' ')'
        { $$ = newUNOP(OP_entersub, OPFLAG_STACKED_OPERAND, scalar($1)); }
    | AmperCall '(' Expr ')'
        { $$ = newUNOP(OP_entersub, OPFLAG_STACKED_OPERAND, append_elem(OP_list, $3, scalar($1))); }
    | TK_SUB_CALL_NOAMP TK_BAREWORD OptCommaList
        { $$ = newUNOP(OP_entersub, OPFLAG_STACKED_OPERAND, append_elem(OP_list, $3, scalar($2))); }
    | TK_DO Term %prec TK_NAMED_UNARY
        { $$ = newUNOP(OP_dofile, 0, scalar($2)); }
    | TK_DO Block
        { $$ = newUNOP(OP_null, OPFLAG_SPECIAL_FORM, scope($2)); }
    | TK_DO TK_BAREWORD '(' ')'
        {
            $$ = newUNOP(OP_entersub, OPFLAG_SPECIAL_FORM | OPFLAG_STACKED_OPERAND,
                         prepend_elem(OP_list,
                                      scalar(newCVREF(AMPERSAND_CALL_FLAG, scalar($2))),
                                      nullptr));
            deprecate("\"do\" to call subroutines");
        }
    | TK_DO TK_BAREWORD '(' Expr ')'
        {
            $$ = newUNOP(OP_entersub, OPFLAG_SPECIAL_FORM | OPFLAG_STACKED_OPERAND,
                         append_elem(OP_list, $4,
                                     scalar(newCVREF(AMPERSAND_CALL_FLAG, scalar($2)))));
            deprecate("\"do\" to call subroutines");
        }
    | TK_DO ScalarVar '(' ')'
        {
            $$ = newUNOP(OP_entersub, OPFLAG_SPECIAL_FORM | OPFLAG_STACKED_OPERAND,
                         prepend_elem(OP_list, scalar(newCVREF(0, scalar($2))), nullptr));
            deprecate("\"do\" to call subroutines");
        }
    | TK_DO ScalarVar '(' Expr ')'
        {
            $$ = newUNOP(OP_entersub, OPFLAG_SPECIAL_FORM | OPFLAG_STACKED_OPERAND,
                         prepend_elem(OP_list, $4, scalar(newCVREF(0, scalar($2)))));
            deprecate("\"do\" to call subroutines");
        }
    | TK_LOOP_CONTROL
        { $$ = newOP($1, OPFLAG_SPECIAL_FORM); hints |= HINT_BLOCK_SCOPE; }
    | TK_LOOP_CONTROL Term
        { $$ = newLOOPEX($1, $2); }
    | TK_LOW_NOT CommaList
        { $$ = newUNOP(OP_not, 0, scalar($2)); }
    | TK_NAMED_UNARY
        { $$ = newOP($1, 0); }
    | TK_NAMED_UNARY Block
        { $$ = newUNOP($1, 0, $2); }
    | TK_NAMED_UNARY Term
        { $$ = newUNOP($1, 0, $2); }
    | TK_SUB_UNARY Term
        { $$ = newUNOP(OP_entersub, OPFLAG_STACKED_OPERAND, append_elem(OP_list, $2, scalar($1))); }
    | TK_FUNC_NULLARY
        { $$ = newOP($1, 0); }
    | TK_FUNC_NULLARY '(' ')'
        { $$ = newOP($1, 0); }
    | TK_SUB_NOARGS
        { $$ = newUNOP(OP_entersub, 0, scalar($1)); }
    | TK_FUNC_UNARY_PAREN '(' ')'
        { $$ = newOP($1, OPFLAG_SPECIAL_FORM); }
    | TK_FUNC_UNARY_PAREN '(' Expr ')'
        { $$ = newUNOP($1, 0, $3); }
    | TK_PATTERN_OP '(' Term ')'
        { $$ = pmruntime($1, $3, nullptr); }
    | TK_PATTERN_OP '(' Term ',' Term ')'
        { $$ = pmruntime($1, $3, $5); }
    | TK_BAREWORD
    | ListOpCall
    ;

OptCommaList
    : %empty
        { $$ = nullptr; }
    | CommaList
    ;

OptExprComma
    : %empty
        { $$ = nullptr; }
    | Expr
    | Expr ','
        { $$ = $1; }
    ;

AmperCall
    : '&' IndirObj
        { $$ = newCVREF($<ival>1, $2); }
    ;

ScalarVar
    : '$' IndirObj
        { $$ = newSVREF($2); }
    ;

ArrayVar
    : '@' IndirObj
        { $$ = newAVREF($2); }
    ;

HashVar
    : '%' IndirObj
        { $$ = newHVREF($2); }
    ;

ArrayLength
    : TK_ARRAY_LAST_INDEX IndirObj
        { $$ = newAVREF($2); }
    ;

GlobVar
    : '*' IndirObj
        { $$ = newGVREF(0, $2); }
    ;

IndirObj
    : TK_BAREWORD
        { $$ = scalar($1); }
    | ScalarVar
        { $$ = scalar($1); }
    | Block
        { $$ = scope($1); }
    | TK_LEXICAL_VAR
    ;

%%

ZARN_GRAM_NAMESPACE_END
