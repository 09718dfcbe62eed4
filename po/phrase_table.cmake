# ampgen_phrase_table(OUTPUT CATALOG...): makes OUTPUT, the table of every
# msgid of the catalogs that the tool reads the texts of the module's parts
# by (tools/ampgen/translated_text.h), at build time (po/phrase_table.py).
set(AMPGEN_PHRASE_TABLE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/phrase_table.py)
find_program(AMPGEN_PYTHON3_FOR_PHRASES python3 REQUIRED)
function(ampgen_phrase_table output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${AMPGEN_PYTHON3_FOR_PHRASES} ${AMPGEN_PHRASE_TABLE_SCRIPT} ${output} ${ARGN}
                     DEPENDS ${ARGN} ${AMPGEN_PHRASE_TABLE_SCRIPT}
                     COMMENT "Taking the phrases of the catalogs"
                     VERBATIM)
endfunction()
