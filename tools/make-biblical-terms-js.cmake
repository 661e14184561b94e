cmake_minimum_required(VERSION 3.25)
# Writes the page's vocabulary script: the template with the vocabulary
# document put in place of its marker. The document is the same file the
# scripture engine embeds, so the page and the engine cannot drift apart.
#   cmake -DTEMPLATE=... -DDOCUMENT=... -DOUTPUT=... -P make-biblical-terms-js.cmake
file(READ ${TEMPLATE} template)
file(READ ${DOCUMENT} document)
string(REPLACE "\r\n" "\n" document "${document}")
string(STRIP "${document}" document)
string(FIND "${template}" "/*BIBLICAL_TERMS_DOCUMENT*/null" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TEMPLATE} has no /*BIBLICAL_TERMS_DOCUMENT*/null marker")
endif()
string(REPLACE "/*BIBLICAL_TERMS_DOCUMENT*/null" "${document}" script "${template}")
file(WRITE ${OUTPUT}.tmp "${script}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
