# Finds the Python and pybind11 for the module; sets JORVANE_PYTHON_FOUND,
# and JORVANE_PYTHON_MISSING to what is missing. Debian's by default, named
# explicitly: a python3 from pyenv earlier on PATH cannot see Debian's
# pybind11, numpy and pytest. `pip install .` names its own interpreter.
set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python the jorvane module is built for")
set(PYTHON_EXECUTABLE ${Python_EXECUTABLE} CACHE FILEPATH "Python for pybind11's older finder")
set(JORVANE_PYTHON_FOUND OFF)
if(NOT EXISTS ${Python_EXECUTABLE})
  set(JORVANE_PYTHON_MISSING "there is no ${Python_EXECUTABLE}")
else()
  find_package(Python 3.8 QUIET COMPONENTS Interpreter Development.Module)
  if(NOT Python_FOUND)
    set(JORVANE_PYTHON_MISSING "no headers of Python 3.8 or later for ${Python_EXECUTABLE} (Debian: python3-dev)")
  else()
    find_package(pybind11 2.6 CONFIG QUIET)
    if(pybind11_FOUND)
      set(JORVANE_PYTHON_FOUND ON)
    else()
      set(JORVANE_PYTHON_MISSING "no pybind11 2.6 or later for CMake (Debian: pybind11-dev)")
    endif()
  endif()
endif()
