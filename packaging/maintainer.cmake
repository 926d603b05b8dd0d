# The rule for the package's maintainer, "Name <user@host.domain>": checked when the build is
# configured, where a mistake is cheap, rather than by the first tool that rejects the package.
# It checks the form and that the host can be reached from elsewhere; it does not resolve it.

# Sets OUT_ERROR to why AVALUE cannot be the maintainer, or to "" when it can.
function(tsr_maintainer_error AVALUE OUT_ERROR)
  set(reason "")
  # One line: the value becomes a field of the package's control file.
  if(AVALUE MATCHES "\n")
    set(reason "it spans more than one line")
  elseif(NOT AVALUE MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@([^<>@ ]+)>$")
    set(reason "it must read \"Name <user@host.domain>\"")
  else()
    set(host "${CMAKE_MATCH_1}")
    # A host of one label (localhost, the machine's own name) or one of the local-only domains
    # reaches nobody but the machine the package was built on.
    string(TOLOWER "${host}" host)
    if(NOT host MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$")
      set(reason "\"${host}\" is not a mail domain")
    elseif(host MATCHES "(^|\\.)(localhost|localdomain|localnet|local)$")
      set(reason "\"${host}\" is local to the machine that builds the package")
    endif()
  endif()
  set(${OUT_ERROR} "${reason}" PARENT_SCOPE)
endfunction()
