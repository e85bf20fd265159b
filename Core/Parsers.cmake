# The document parsers and the text helpers they share: free of Qt, so that the fuzz targets
# build them with clang as well as the application with GCC.
set(dir ${CMAKE_CURRENT_LIST_DIR})
add_library(penwise_parsers STATIC
  ${dir}/Foundation/Text.cpp
  ${dir}/Context/SearchFolding.cpp
  ${dir}/Documents/DocumentArchive.cpp
  ${dir}/Documents/DocumentCharacters.cpp
  ${dir}/Documents/DocumentPassages.cpp
  ${dir}/Documents/DocumentText.cpp
  ${dir}/Documents/OfficeXML.cpp
  ${dir}/Documents/ZipInflate.cpp)
target_include_directories(penwise_parsers PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(penwise_parsers PUBLIC ICU::uc ICU::i18n PRIVATE ZLIB::ZLIB EXPAT::EXPAT)
