# TREVANIX_SANITIZE builds everything with ASan + UBSan, stopping at the first report.
# TREVANIX_TSAN builds everything with ThreadSanitizer (the core reads large logs on a
# thread of its own).
if(TREVANIX_SANITIZE AND TREVANIX_TSAN)
    message(FATAL_ERROR "TREVANIX_SANITIZE and TREVANIX_TSAN cannot be combined")
endif()
if(TREVANIX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(TREVANIX_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=thread)
endif()
