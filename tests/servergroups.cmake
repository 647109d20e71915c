# (tests of src/servergroups are listed here)
