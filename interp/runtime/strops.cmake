# crypt() lives in its own system library.
target_link_libraries(libzarn PUBLIC crypt)
