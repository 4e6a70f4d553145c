cmake_minimum_required(VERSION 3.25)
# jorvane.dll's tables as a 32-bit JVM's loader sees them: every native
# method of tarlo.OrvaneArm and convertReading exported under its plain name
# (no "_" or "@n" of __stdcall), nothing else exported, and nothing imported
# but KERNEL32 and the C runtime.
#   cmake -DOBJDUMP=... -DDLL=... -P CheckDllTables.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

set(expected convertReading)
foreach(method IN ITEMS initialise shutdown getLocation moveTo moveToWithoutBlocking calibrate
                        openGripper closeGripper unblock moveToRestingPosition getGripperPosition
                        gripperClosed grippingSomething getMaximumSpeed setMaximumSpeed
                        getMotorPosition rotateMotorTo rotateWristTo readSensors
                        readProximitySensors readForceSensors)
  list(APPEND expected Java_tarlo_OrvaneArm_${method})
endforeach()

# CMake lists do not split inside square brackets: take them out first.
string(REPLACE "[" "<" dump "${dump}")
string(REPLACE "]" ">" dump "${dump}")

# The name table: lines "\t<  n> name" after "<Ordinal/Name Pointer> Table".
string(FIND "${dump}" "<Ordinal/Name Pointer> Table\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(SUBSTRING "${dump}" ${at} -1 tail)
string(REGEX MATCH "Table\n((\t< *[0-9]+> [^\n]*\n)*)" names_block "${tail}")
string(REGEX MATCHALL "> [^\n]+" lines "${CMAKE_MATCH_1}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^> " "" name "${line}")
  list(APPEND exported ${name})
endforeach()

set(problems)
foreach(name IN LISTS expected)
  if(NOT name IN_LIST exported)
    list(APPEND problems "not exported: ${name}")
  endif()
endforeach()
foreach(name IN LISTS exported)
  if(NOT name IN_LIST expected)
    list(APPEND problems "exported, but not one of ours: ${name}")
  endif()
endforeach()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(imported)
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  string(TOUPPER "${dll}" dll)
  list(APPEND imported ${dll})
  if(NOT dll MATCHES "^(KERNEL32|MSVCRT)\\.DLL$")
    list(APPEND problems "imports ${dll}")
  endif()
endforeach()
if(NOT "KERNEL32.DLL" IN_LIST imported)
  list(APPEND problems "does not import KERNEL32.DLL")
endif()

list(LENGTH exported count)
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
message(STATUS "${count} exports, imports: ${imported}")
