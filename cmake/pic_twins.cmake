# Position-independent copies of the parts, for the shared library alone: the program keeps its
# parts compiled without -fPIC, which costs the simplification's hot loops a few per cent.
#
# trivane_pic_twin(PART), at the end of the part's folder (where the packages it links are
# found), makes PART_pic when TRIVANE_PIC_TWINS is on: a static library of the same sources,
# with their per-file options, the same include folders, definitions, options and features,
# compiled position-independent and linked to the twins of the parts that PART links.
function(trivane_pic_twin part)
  if(NOT TRIVANE_PIC_TWINS)
    return()
  endif()
  get_target_property(_sources ${part} SOURCES)
  set(_absolute)
  foreach(_source IN LISTS _sources)
    get_filename_component(_path "${_source}" ABSOLUTE)
    list(APPEND _absolute "${_path}")
  endforeach()
  add_library(${part}_pic STATIC ${_absolute})
  set_target_properties(${part}_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
  foreach(_property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES
                    INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
                    INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS
                    INTERFACE_COMPILE_FEATURES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(_value ${part} ${_property})
    if(NOT _value)
      continue()
    endif()
    if(_property MATCHES "LINK_LIBRARIES$")
      # Another part (trivane_NAME) by its name alone, or inside $<LINK_ONLY:...>.
      set(_mapped)
      foreach(_item IN LISTS _value)
        # Two steps: the match's groups are only set once MATCHES has run, after the
        # arguments of its if() were expanded.
        if(_item MATCHES "^(\\$<LINK_ONLY:)?(trivane_[a-z]+)(>?)$")
          if(TARGET ${CMAKE_MATCH_2})
            set(_item "${CMAKE_MATCH_1}${CMAKE_MATCH_2}_pic${CMAKE_MATCH_3}")
          endif()
        endif()
        list(APPEND _mapped "${_item}")
      endforeach()
      set(_value ${_mapped})
    endif()
    set_property(TARGET ${part}_pic PROPERTY ${_property} "${_value}")
  endforeach()
endfunction()
