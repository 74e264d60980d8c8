# Makes the import library of an x86 DLL whose stdcall exports carry plain names (linked with
# --kill-at). Applications call the decorated names (_Orvex_X@8), so the import library must
# hold those and import them by the plain name; the one the linker writes has lost the
# decorations. Run with cmake -P after the link:
#   -DDLLTOOL=i686-w64-mingw32-dlltool -DDEF=<def the linker wrote> -DDLL=<dll file name>
#   -DIMPLIB=<import library to write>
file(STRINGS ${DEF} lines)
set(exports "EXPORTS\n")
foreach(line IN LISTS lines)
    # "    Orvex_X = Orvex_X@8 @12": keep the decorated name.
    if(line MATCHES "^[ \t]*[A-Za-z0-9_]+ = ([A-Za-z0-9_]+@[0-9]+)")
        string(APPEND exports "    ${CMAKE_MATCH_1}\n")
    endif()
endforeach()
set(decorated ${DEF}.decorated)
file(WRITE ${decorated} "${exports}")
# -k: the entries import the names without their @N.
execute_process(COMMAND ${DLLTOOL} -k -d ${decorated} -D ${DLL} -l ${IMPLIB}
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "dlltool could not write ${IMPLIB}")
endif()
