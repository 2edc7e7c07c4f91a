# Installation of the programs and the library modules.
install(TARGETS zarn5.003 DESTINATION ${ZARN_BIN_DIR})
# The set-id variant is meant to be installed set-user-id root.
install(TARGETS zarn DESTINATION ${ZARN_BIN_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                    WORLD_READ WORLD_EXECUTE SETUID)
install(DIRECTORY lib/ DESTINATION ${ZARN_LIB_DIR} FILES_MATCHING PATTERN "*.zu" PATTERN "*.zs")
