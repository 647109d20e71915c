# (sources of src/xml are listed here)
