# The library's sources, folder by folder from the lowest layer up. Every folder names its
# files in its own sources.cmake (a new file is added there); the platform folder picks the
# port of the target system. Both library builds compile this one list, ORVEX_SOURCES.

# orvex_sources(file...): appends files of the folder whose sources.cmake calls it.
function(orvex_sources)
    foreach(file IN LISTS ARGN)
        list(APPEND ORVEX_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${file})
    endforeach()
    set(ORVEX_SOURCES ${ORVEX_SOURCES} PARENT_SCOPE)
endfunction()

set(ORVEX_SOURCES "")
foreach(folder platform core net protocol params master slave cache sqlite stats)
    include(${CMAKE_CURRENT_LIST_DIR}/${folder}/sources.cmake)
endforeach()
