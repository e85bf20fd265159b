# Reading what the service answers (the error envelope, the session, account, configuration,
# usage and generation answers) and the JSON, date and link helpers under it: free of Qt, like
# the parsers, so that the fuzz build links it with clang.
set(dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB penwise_answers_json CONFIGURE_DEPENDS ${dir}/Foundation/Json*.cpp)
add_library(penwise_answers STATIC
  ${penwise_answers_json}
  ${dir}/Foundation/JSONValue.cpp
  ${dir}/Foundation/Dates.cpp
  ${dir}/Foundation/Url.cpp
  ${dir}/Foundation/Uuid.cpp
  ${dir}/Service/APIError.cpp
  ${dir}/Service/AccountRecords.cpp
  ${dir}/Service/SessionStore.cpp
  ${dir}/Account/ServerConfig.cpp
  ${dir}/Generation/GenerationAnswer.cpp
  ${dir}/Generation/GenerationError.cpp)
target_include_directories(penwise_answers PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(penwise_answers PUBLIC penwise_parsers nlohmann_json::nlohmann_json)
