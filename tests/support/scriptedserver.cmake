target_sources(testsupport PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/scriptedserver.h
  ${CMAKE_CURRENT_LIST_DIR}/scriptedserver.cpp)
