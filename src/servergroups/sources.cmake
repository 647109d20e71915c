# (sources of src/servergroups are listed here)
