# Program intake checked through -c ("NAME syntax OK" names the program
# that was read): -e lines, standard input, --, -S over PATH, -x with and
# without leading text, #! switches, /dev/fd/N, and -P through the stream
# editor and the C preprocessor with quoted names.  Expected: intake.out.
. "$T_DIR/common.bash"
Z=$ZARN5003

run_case "-e lines are joined by newlines" $Z -c -e 'if (1) {' -e '}'
run_case "-e errors name -e and the line"  $Z -c -e '1;' -e '1 +'
run_case "program from standard input"     bash -c "echo '1;' | $Z -c"
run_case "- is standard input"             bash -c "echo '1;' | $Z -c -"
printf '1;\n' > -w.zu
run_case "-- ends the switches"            $Z -c -- -w.zu
run_case "a - inside a switch ends them"   $Z -c -w-x -w.zu

mkdir -p a b
printf '1;\n' > b/prog; chmod 755 b/prog
run_case "-S finds the program on PATH"    env PATH="$TMP/a::$TMP/b" $Z -c -S prog
printf '1;\n' > prog; chmod 755 prog
run_case "-S: the empty element is here"   env PATH="$TMP/a::$TMP/b" $Z -c -S prog

printf 'leading text\nmore\n#!/usr/bin/zarn -c\n1;\n' > junk.zu
printf '#!/usr/bin/zarn -c\n1;\n' > clean.zu
printf 'text\ntext\n#!/usr/bin/zarn\n1 +;\n' > lines.zu
run_case "-x skips to the #! line and takes its switches" $Z -x junk.zu
run_case "-x without leading text"         $Z -x clean.zu
run_case "-x counts the #! line as line 1" $Z -c -x lines.zu

printf '#!/usr/bin/zarn -T -w -c\n1;\n' > hashbang.zu
printf '#!/usr/bin/zarn -e 1\n1;\n' > hashbang-e.zu
run_case "#! switches continue after blanks" $Z hashbang.zu
run_case "#! line with -e"                 $Z -c hashbang-e.zu

run_case "/dev/fd/N"                       bash -c "$Z -c /dev/fd/3 3<clean.zu"
run_case "/dev/fd/N/name shows the name"   bash -c "$Z -c /dev/fd/3/shown.zu 3<clean.zu"

printf '#ifdef NOPE\n(((\n#endif\n1;\n' > cpp.zu
printf '#define X 1 +\n\n\n\n\n\n\n\n\n\n\n\n# a comment of the language\nX ;\n' > cpplines.zu
mkdir -p "it's here"
printf '#define BODY 1;\n' > "it's here/defs.h"
printf '#include "defs.h"\nBODY\n' > "my 'inc' prog.zu"
printf 'leading text\n#!/usr/bin/zarn\n#ifdef NOPE\n(((\n#endif\n1;\n' > cppx.zu
run_case "-P removes what #ifdef excludes" $Z -P -c cpp.zu
run_case "without -P # lines are comments" $Z -c cpp.zu
run_case "-P keeps the line numbers"       $Z -P -c cpplines.zu
run_case "-P with quoted -I and file name" $Z -P -c -I "$TMP/it's here" "my 'inc' prog.zu"
run_case "-P with -Idir in one argument"   $Z -P -c "-I$TMP/it's here" "my 'inc' prog.zu"
run_case "-P with -x"                      $Z -P -x -c cppx.zu
