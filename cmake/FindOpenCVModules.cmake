# Locates the per-module OpenCV packages of Debian (libopencv-<module>-dev), which ship
# neither a CMake config nor a pkg-config file. Defines opencv::<module> imported targets.
#
#   find_package(OpenCVModules REQUIRED COMPONENTS core imgproc ...)

find_path(OpenCVModules_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)

set(OpenCVModules_FOUND TRUE)
foreach(_mod IN LISTS OpenCVModules_FIND_COMPONENTS)
  find_library(OpenCVModules_${_mod}_LIBRARY NAMES opencv_${_mod})
  if(OpenCVModules_${_mod}_LIBRARY AND OpenCVModules_INCLUDE_DIR)
    set(OpenCVModules_${_mod}_FOUND TRUE)
    if(NOT TARGET opencv::${_mod})
      add_library(opencv::${_mod} UNKNOWN IMPORTED)
      set_target_properties(opencv::${_mod} PROPERTIES
        IMPORTED_LOCATION "${OpenCVModules_${_mod}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${OpenCVModules_INCLUDE_DIR}")
      if(NOT _mod STREQUAL "core")
        set_property(TARGET opencv::${_mod} APPEND PROPERTY INTERFACE_LINK_LIBRARIES opencv::core)
      endif()
    endif()
  else()
    set(OpenCVModules_${_mod}_FOUND FALSE)
    if(OpenCVModules_FIND_REQUIRED_${_mod})
      set(OpenCVModules_FOUND FALSE)
    endif()
  endif()
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCVModules
  REQUIRED_VARS OpenCVModules_INCLUDE_DIR
  HANDLE_COMPONENTS)
