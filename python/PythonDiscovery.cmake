# Finds Debian's Python and pybind11 for the module; sets JORVANE_PYTHON_FOUND.
# Named explicitly: a python3 from pyenv earlier on PATH cannot see Debian's
# pybind11, numpy and pytest.
set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python the jorvane module is built for")
set(PYTHON_EXECUTABLE ${Python_EXECUTABLE} CACHE FILEPATH "Python for pybind11's older finder")
set(JORVANE_PYTHON_FOUND OFF)
if(EXISTS ${Python_EXECUTABLE})
  find_package(Python 3.8 QUIET COMPONENTS Interpreter Development.Module)
  if(Python_FOUND)
    find_package(pybind11 2.6 CONFIG QUIET)
    if(pybind11_FOUND)
      set(JORVANE_PYTHON_FOUND ON)
    endif()
  endif()
endif()
