# (tests of src/xml are listed here)
