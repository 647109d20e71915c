# (sources of src/servergroups are listed here)
# Self-registration and the registry service.
tvmsg_platform_sources(registry)
