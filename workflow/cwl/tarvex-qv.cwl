#!/usr/bin/env cwl-runner
cwlVersion: v1.2
class: CommandLineTool
label: tarvex-qv
doc: |
  Finds the peptide isotope distributions in the MS1 scans of one run and
  writes them as a QV results file for tarvex. Without minutes or seconds,
  retention times are written in the unit in which tarvex reads the same data
  file (seconds for mzML, mzXML and mzData; as stored for .ms1/.bms1/.cms1).

hints:
  DockerRequirement:
    # Built from the repository: docker build -t tarvex -f workflow/Dockerfile .
    dockerPull: tarvex:latest
  ResourceRequirement:
    coresMin: 1
    ramMin: 1000

baseCommand: tarvex-qv

inputs:
  min_fit:
    type: float?
    doc: "-f: least fit of the peak intensities to the model distribution, 0 to 1"
    inputBinding: {prefix: -f, position: 1}
  min_peaks:
    type: int?
    doc: "-i: least number of isotope peaks of a distribution"
    inputBinding: {prefix: -i, position: 1}
  minutes:
    type: boolean?
    doc: "-m: write retention times in minutes"
    inputBinding: {prefix: -m, position: 1}
  noise:
    type: float?
    doc: "-n: peaks of this intensity or less are noise"
    inputBinding: {prefix: -n, position: 1}
  ppm:
    type: float?
    doc: "-p: tolerance (+/- ppm) of the m/z step between isotope peaks"
    inputBinding: {prefix: -p, position: 1}
  seconds:
    type: boolean?
    doc: "-s: write retention times in seconds"
    inputBinding: {prefix: -s, position: 1}
  charges:
    type: string?
    doc: "-z: charge range lo-hi, for example 1-6"
    inputBinding: {prefix: -z, position: 1}
  data:
    type: File
    doc: the data file with the run's MS1 scans
    inputBinding: {position: 2}
  qv_name:
    type: string?
    doc: the QV file's name (default <data file name without its extension>.qv)

arguments:
  - position: 3
    valueFrom: $(inputs.qv_name || inputs.data.nameroot.replace(/\.mzML$/i, "") + ".qv")

requirements:
  InlineJavascriptRequirement: {}

outputs:
  qv:
    type: File
    outputBinding:
      glob: $(inputs.qv_name || inputs.data.nameroot.replace(/\.mzML$/i, "") + ".qv")
  report:
    type: stdout
  messages:
    type: stderr

stdout: tarvex-qv-report.txt
stderr: tarvex-qv-messages.txt
