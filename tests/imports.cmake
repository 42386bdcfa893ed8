cmake_policy(VERSION 3.25)
# Fails when EXE is not a PE of the given FORMAT (pei-i386, pei-x86-64), or
# imports a DLL that Windows does not ship, such as the MinGW runtime's own,
# or a function that imports.txt, beside this script, does not list: one
# that Windows XP's DLL may lack, so that the program would not start there.
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed: ${status}")
endif()
string(REGEX MATCH "file format [^\r\n]+" format "${dump}")
if(NOT format STREQUAL "file format ${FORMAT}")
    message(FATAL_ERROR "${EXE} is not a ${FORMAT} program: ${format}")
endif()

set(shipped kernel32.dll msvcrt.dll ucrtbase.dll ntdll.dll advapi32.dll user32.dll)
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
if(NOT imports)
    message(FATAL_ERROR "no imports found in ${EXE}")
endif()
foreach(line IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST shipped AND NOT dll MATCHES "^api-ms-win-crt-")
        message(FATAL_ERROR "${EXE} imports ${dll}, which Windows does not ship")
    endif()
    message(STATUS "imports ${dll}")
endforeach()

# Each DLL's name is followed by its functions, one a line: the address of
# the hint, the hint and the name.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/imports.txt allowed REGEX "^[^#]")
string(REGEX MATCHALL "DLL Name: [^\r\n]+|\n\t[0-9a-fA-F]+\t +[0-9]+ +[^\r\n]+" entries "${dump}")
set(unlisted)
foreach(entry IN LISTS entries)
    if(entry MATCHES "^DLL Name: (.+)")
        string(TOLOWER "${CMAKE_MATCH_1}" dll)
        continue()
    endif()
    string(REGEX REPLACE "^\n\t[0-9a-fA-F]+\t +[0-9]+ +" "" function "${entry}")
    string(STRIP "${function}" function)
    if(NOT "${dll} ${function}" IN_LIST allowed)
        list(APPEND unlisted "${dll} ${function}")
    endif()
endforeach()
if(unlisted)
    list(JOIN unlisted "\n  " unlisted)
    message(FATAL_ERROR
            "${EXE} imports functions that tests/imports.txt does not list:\n  ${unlisted}\n"
            "Where the requirements of a function's page in Microsoft's documentation name "
            "Windows XP or older as its minimum supported client, add it there, with that "
            "page; otherwise look it up as the program runs, with GetProcAddress, as "
            "src/platform_windows.cpp does GetFileInformationByHandleEx.")
endif()
