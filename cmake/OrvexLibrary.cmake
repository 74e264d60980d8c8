include(CheckLinkerFlag)

# Linker flags of the shared libraries, each used only where the linker takes it: the version
# script keeps everything but Orvex_* out of the dynamic symbol table (hidden visibility does
# most of that already), --no-undefined turns a missing symbol into a link error instead of a
# load-time one.
set(ORVEX_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/orvex.map)
check_linker_flag(CXX "-Wl,--version-script=${ORVEX_VERSION_SCRIPT}" ORVEX_LINKER_VERSION_SCRIPT)
check_linker_flag(CXX "-Wl,--no-undefined" ORVEX_LINKER_NO_UNDEFINED)

# orvex_add_library(NAME DEFINES): one build of the library.
#   NAME_objects  object library (all of src/)
#   NAME_static   static archive of the same objects, for tests and benchmarks that reach
#                 the C++ internals
#   NAME          the shared library (lib/libNAME.so) that exports only Orvex_* symbols
function(orvex_add_library name defines)
    add_library(${name}_objects OBJECT ${ORVEX_SOURCES})
    target_include_directories(${name}_objects PUBLIC ${CMAKE_SOURCE_DIR}/Include ${CMAKE_SOURCE_DIR}/src)
    target_compile_definitions(${name}_objects PUBLIC ${defines} PRIVATE ORVEX_BUILDING_LIBRARY)
    target_compile_options(${name}_objects PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
    target_link_libraries(${name}_objects PUBLIC Threads::Threads ZLIB::ZLIB SQLite::SQLite3
                                                 ${ORVEX_PLATFORM_LIBRARIES})

    add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_objects>)
    target_link_libraries(${name}_static PUBLIC ${name}_objects)
    target_compile_definitions(${name}_static INTERFACE ORVEX_STATIC)

    add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
    target_link_libraries(${name} PRIVATE Threads::Threads ZLIB::ZLIB SQLite::SQLite3
                                          ${ORVEX_PLATFORM_LIBRARIES})
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/Include>)
    target_compile_definitions(${name} INTERFACE ${defines})
    if(ORVEX_LINKER_VERSION_SCRIPT)
        target_link_options(${name} PRIVATE -Wl,--version-script=${ORVEX_VERSION_SCRIPT})
        set_target_properties(${name} PROPERTIES LINK_DEPENDS ${ORVEX_VERSION_SCRIPT})
    endif()
    if(ORVEX_LINKER_NO_UNDEFINED)
        target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    if(WIN32)
        orvex_windows_dll(${name})
    endif()
endfunction()

# Windows: NAME.dll (no lib prefix) beside the programs in bin/, exporting exactly the
# dllexport functions (Orvex_*). On x86 the stdcall exports lose their @N decoration
# (--kill-at), so that GetProcAddress(h, "Orvex_X") finds them; the import library is then
# made again from the linker's def file so that it keeps the decorated names for linking
# and maps them to the plain ones (cmake/StdcallImportLibrary.cmake).
function(orvex_windows_dll name)
    set_target_properties(${name} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(def ${CMAKE_BINARY_DIR}/lib/${name}.def)
        target_link_options(${name} PRIVATE -Wl,--kill-at -Wl,--output-def,${def})
        add_custom_command(TARGET ${name} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -DDLLTOOL=${ORVEX_DLLTOOL} -DDEF=${def}
                    -DDLL=$<TARGET_FILE_NAME:${name}> -DIMPLIB=$<TARGET_LINKER_FILE:${name}>
                    -P ${CMAKE_SOURCE_DIR}/cmake/StdcallImportLibrary.cmake)
        # Where Windows programs of this build tree look for the x86 8-bit DLL.
        if(name STREQUAL "Orvex")
            add_custom_command(TARGET ${name} POST_BUILD
                COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/Include/Windows
                COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}>
                        ${CMAKE_BINARY_DIR}/Include/Windows/Orvex.dll)
        endif()
    endif()
endfunction()
