target_sources(testsupport PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/serverprocess.h
  ${CMAKE_CURRENT_LIST_DIR}/serverprocess.cpp)
