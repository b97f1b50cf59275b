# Writes the editors' grammar as a script the page loads with a <script> tag:
#   cmake -DGRAMMAR=tarvex.tmLanguage.json -DOUTPUT=grammar.js -P wrapGrammar.cmake
# so that the page needs no request beyond its own files, even from file://.
file(READ ${GRAMMAR} TARVEX_GRAMMAR_TEXT)
file(WRITE ${OUTPUT} "// Generated from editors/vscode/syntaxes/tarvex.tmLanguage.json.\nglobalThis.tarvexGrammar = ${TARVEX_GRAMMAR_TEXT};\n")
